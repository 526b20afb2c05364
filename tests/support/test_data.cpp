#include "test_data.h"

#include <cstdio>
#include <stdexcept>

namespace qo::test {

using json = nlohmann::json;

std::string square_aois_document(const std::vector<int>& sides, const std::string& media_file) {
    json aois = json::array();
    int n = 0;
    for (const int s : sides) {
        aois.push_back({{"Name", "AOI " + std::to_string(++n)},
                        {"KeyFrames",
                         {{{"Vertices",
                            {{{"X", 0}, {"Y", 0}},
                             {{"X", s}, {"Y", 0}},
                             {{"X", s}, {"Y", s}},
                             {{"X", 0}, {"Y", s}}}}}}}});
    }
    json media = {{"Width", 100}, {"Height", 100}};
    if (!media_file.empty()) media["File"] = media_file;
    return json{{"Aois", aois}, {"Media", media}}.dump();
}

json read_workbook(const std::filesystem::path& workbook) {
    // Debian's python3 has openpyxl; a python3 earlier on PATH may not.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string command =
        python + " '" QO_TEST_SUPPORT_DIR "/read_xlsx.py' '" + workbook.string() + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[65536];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
    if (::pclose(pipe) != 0) throw std::runtime_error("reader failed: " + out);
    return json::parse(out);
}

}  // namespace qo::test
