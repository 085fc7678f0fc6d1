#pragma once

#include <filesystem>
#include <string>

namespace vokara {

/// Creates `dir` (and missing parents) if needed, then checks it as check_private_dir does.
/// Returns an error text, or empty on success.
std::string ensure_private_dir(const std::filesystem::path& dir);

/// Checks that `dir` is a folder of ours, mode 0700; an existing folder with wider
/// permissions is narrowed to 0700. Returns an error text, or empty on success. Nothing at
/// `dir`, a symbolic link, a non-folder and a folder of another user are errors.
std::string check_private_dir(const std::filesystem::path& dir);

} // namespace vokara
