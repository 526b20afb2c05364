#pragma once
// The base names of the files the last finished batch read, kept for windows
// that preview what a setting would do to them (the conditions' live counts).
// Written by the batch thread, read by the UI thread.

#include <optional>
#include <string>
#include <vector>

namespace qo {

void set_last_batch_files(std::vector<std::string> base_names);
// Nothing before a batch has read its files.
std::optional<std::vector<std::string>> last_batch_files();
void clear_last_batch_files();

}  // namespace qo
