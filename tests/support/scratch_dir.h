#pragma once
// A fresh temporary folder that is the working directory for one test, so
// config.json and aoi_tool.log land there. Removed afterwards.

#include <filesystem>
#include <string>
#include <vector>

namespace qo::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// The names in `folder`, sorted: what a writer left behind.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

}  // namespace qo::test
