/*
 * Gives each test a fresh, uniquely named folder under the system temporary directory and makes it
 * the working directory until the ScratchDir is destroyed. The constructor records the previous
 * working directory first, so the destructor can go back there before removing the folder. The
 * free helpers read and write whole files in binary mode and list a folder's names.
 */
#include "scratch_dir.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qo::test {

ScratchDir::ScratchDir() : previous_(std::filesystem::current_path()) {
    std::random_device rd;
    // create_directory returns false when the name already exists, so a clash just moves on to the
    // next attempt, up to 100 tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("qo-test-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot create a scratch folder");
    std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep the destructor from throwing when either step fails.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << content;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qo::test
