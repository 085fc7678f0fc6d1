#pragma once

#include <filesystem>
#include <string>

namespace vokara {

/// Creates `dir` (and missing parents) so that `dir` itself is mode 0700 and owned by
/// us; an existing folder with wider permissions is narrowed to 0700. Returns an error
/// text, or empty on success. A symbolic link or a non-folder at `dir` is an error.
std::string ensure_private_dir(const std::filesystem::path& dir);

} // namespace vokara
