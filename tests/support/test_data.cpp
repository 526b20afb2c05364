/*
 * Builds AOI documents as JSON text and runs Python helper scripts from the test support folder as
 * independent checks, parsing the JSON each prints. run_helper runs a script through the shell
 * with popen and collects everything it prints. run_helper_on first writes its JSON input to a
 * temporary file and redirects that file into the script. The workbook readers and oracles only
 * choose the script and its arguments.
 */
#include "test_data.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace qo::test {

using json = nlohmann::json;

std::string square_aois_document(const std::vector<int>& sides, const std::string& media_file) {
    json aois = json::array();
    int n = 0;
    for (const int s : sides) {
        // Each square runs from (0, 0) to (s, s) as one key frame of four vertices; sides {10, 20}
        // give "AOI 1" and "AOI 2".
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

namespace {

// Runs one of the helper scripts here and parses what it prints.
json run_helper(const std::string& script, const std::string& arguments) {
    // Debian's python3 has openpyxl and pyclipper; a python3 earlier on PATH may not.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Paths go in single quotes for the shell, and stderr is merged so a failing script's message
    // ends up in the thrown error.
    const std::string command = python + " '" QO_TEST_SUPPORT_DIR "/" + script + "' " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[65536];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
    if (::pclose(pipe) != 0) throw std::runtime_error(script + " failed: " + out);
    return json::parse(out);
}

}  // namespace

json read_workbook(const std::filesystem::path& workbook) {
    return run_helper("read_xlsx.py", "'" + workbook.string() + "'");
}

json read_workbook_layout(const std::filesystem::path& workbook) {
    return run_helper("read_xlsx.py", "'" + workbook.string() + "' --layout")["layout"];
}

namespace {

// Runs a helper script with `input` as JSON on its standard input.
json run_helper_on(const std::string& script, const std::string& arguments, const json& input) {
    // The process id in the name keeps tests in separate processes from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qo-oracle-" + std::to_string(::getpid()) + ".json");
    {
        // The inner scope closes and flushes the file before the script reads it.
        std::ofstream out(file, std::ios::binary);
        out << input.dump();
    }
    json result = run_helper(script, arguments + " < '" + file.string() + "'");
    std::filesystem::remove(file);
    return result;
}

}  // namespace

json coverage_oracle(const json& cases, bool exact) {
    return run_helper_on("coverage_oracle.py", exact ? "--exact" : "", cases);
}

json solid_angle_oracle(const json& cases, int digits) {
    return run_helper_on("solid_angle_oracle.py", "--digits " + std::to_string(digits), cases);
}

json fnmatch_oracle(const json& pairs) { return run_helper_on("fnmatch_oracle.py", "", pairs); }

json conditions_oracle(const json& cases) { return run_helper_on("conditions_oracle.py", "", cases); }

}  // namespace qo::test
