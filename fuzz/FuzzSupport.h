// What the fuzz targets share: a private scratch folder for the files a reader takes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hxfuzz {

// The process's scratch folder (made on first use, removed at exit), without a trailing slash.
const std::string &ScratchFolder();
// Writes bytes to path whole; false when it cannot.
bool WriteFile(const std::string &path, std::string_view bytes);
// Removes path and everything under it.
void RemoveTree(const std::string &path);
// Sends the console lines the readers write to /dev/null: they slow fuzzing and say nothing new.
void SilenceStdout();

}  // namespace hxfuzz
