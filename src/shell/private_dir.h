#pragma once

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace vokara {

/// The system calls the folder check makes; tests put failures here that root cannot provoke.
struct DirCalls {
    int (*lstat)(const char*, struct stat*) = ::lstat;
    int (*chmod)(const char*, mode_t) = ::chmod;
};

/// What check_private_dir found at a folder's path.
enum class DirState {
    Private, ///< a folder of ours, mode 0700 (narrowed to it when it was wider)
    Refused, ///< nothing there, a symbolic link, something other than a folder, or a folder of another user
    Failed,  ///< the path could not be examined, or a wider folder could not be narrowed
};

struct DirCheck {
    DirState state;
    std::string error; ///< empty when Private
};

/// Creates `dir` (and missing parents) if needed, then checks it as check_private_dir does.
/// Returns an error text, or empty on success.
std::string ensure_private_dir(const std::filesystem::path& dir, const DirCalls& calls = {});

/// Checks that `dir` is a folder of ours, mode 0700; an existing folder with wider
/// permissions is narrowed to 0700.
DirCheck check_private_dir(const std::filesystem::path& dir, const DirCalls& calls = {});

} // namespace vokara
