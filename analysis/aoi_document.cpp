#include "aoi_document.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "atomic_file.h"

namespace qo {

AoiDocument::AoiDocument(std::string json_text, std::filesystem::path source_path)
    : json_text_(std::move(json_text)), source_path_(std::move(source_path)) {}

simdjson::dom::element AoiDocument::parse(simdjson::dom::parser& parser) const {
    // The text was parsed once already; a failure here means the document was
    // built by hand from bad text, which is a programming error.
    simdjson::dom::element root;
    const auto error = parser.parse(json_text_).get(root);
    if (error)
        throw std::runtime_error(std::string("AOI document cannot be parsed: ") +
                                 simdjson::error_message(error));
    return root;
}

std::optional<simdjson::dom::element> json_member(simdjson::dom::element object, std::string_view key) {
    simdjson::dom::object members;
    if (object.get_object().get(members)) return std::nullopt;
    // simdjson keeps every copy of a repeated key and its lookup finds the first;
    // readers expect the last, so walk all members.
    std::optional<simdjson::dom::element> found;
    for (const auto field : members) {
        if (field.key == key) found = field.value;
    }
    return found;
}

std::optional<double> json_number(simdjson::dom::element value) {
    double number = 0.0;
    if (value.get_double().get(number)) return std::nullopt;  // integers convert, other kinds fail
    return number;
}

bool json_is_empty(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return true;
        case element_type::BOOL:
            return !value.get_bool().value_unsafe();
        case element_type::INT64:
            return value.get_int64().value_unsafe() == 0;
        case element_type::UINT64:
            return value.get_uint64().value_unsafe() == 0;
        case element_type::DOUBLE:
            return value.get_double().value_unsafe() == 0.0;
        case element_type::STRING:
            return value.get_string().value_unsafe().empty();
        case element_type::ARRAY: {
            const auto array = value.get_array().value_unsafe();
            return array.begin() == array.end();
        }
        case element_type::OBJECT: {
            const auto object = value.get_object().value_unsafe();
            return object.begin() == object.end();
        }
    }
    return false;
}

std::filesystem::path stimulus_file(simdjson::dom::element document,
                                    const std::filesystem::path& source_path) {
    const auto is_file = [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    const auto media = json_member(document, "Media");
    const auto file = media ? json_member(*media, "File") : std::nullopt;
    if (!file || !file->is_string()) return {};
    const std::string_view text = file->get_string().value_unsafe();
    if (text.empty()) return {};
    const std::filesystem::path given{std::string(text)};
    if (is_file(given)) return given;
    if (given.is_relative()) {
        const std::filesystem::path beside = source_path.parent_path() / given;
        if (is_file(beside)) return beside;
    }
    return {};
}

std::optional<std::size_t> stimulus_among(const std::vector<std::string>& aoi_files,
                                          const std::vector<std::filesystem::path>& targets,
                                          unsigned threads) {
    std::map<FileIdentity, std::size_t> wanted;  // the first target of each file
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (FileIdentity identity; file_identity(targets[i], identity)) wanted.emplace(identity, i);
    if (wanted.empty() || aoi_files.empty()) return std::nullopt;

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::optional<std::size_t> found;
    const auto work = [&] {
        simdjson::dom::parser parser;
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= aoi_files.size()) return;
            const std::string& input = aoi_files[index];
            // A named pipe is never opened here: it would block, and the analysis skips it.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(input, ec)) continue;
            simdjson::padded_string text;
            simdjson::dom::element root;
            if (simdjson::padded_string::load(input).get(text)) continue;
            const std::size_t bom =
                text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
            if (parser.parse(text.data() + bom, text.size() - bom, false).get(root)) continue;
            const std::filesystem::path image = stimulus_file(root, input);
            if (image.empty()) continue;
            FileIdentity identity;
            if (!file_identity(image, identity)) continue;
            if (const auto it = wanted.find(identity); it != wanted.end()) {
                std::lock_guard lock(mutex);
                found = found ? std::min(*found, it->second) : it->second;
            }
        }
    };
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(aoi_files.size(), 1)));
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    return found;
}

}  // namespace qo
