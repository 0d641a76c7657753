#pragma once

// Whole files in and out, for the text formats.

#include <string>
#include <string_view>

namespace vk::util {

/// The whole content of the file. Throws Translation "cannot read '{path}': {reason}" (the
/// path shown with U+FFFD for bytes that are no UTF-8). Linear in the file.
std::string read_file(const std::string& path);

/// Stores the text under the path. A regular file (new or replaced) is written to a temporary
/// file beside it and renamed over it, so a failed write leaves the old content or no file,
/// never a cut-off text; a symbolic link stays and its target is replaced. Devices and pipes
/// are written in place. Throws Translation "cannot write '{path}': {reason}".
void write_file(std::string_view text, const std::string& path);

}  // namespace vk::util
