#include "shell/private_dir.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vokara {

std::string ensure_private_dir(const std::filesystem::path& dir, const DirCalls& calls) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return dir.parent_path().string() + ": " + ec.message();
    }
    // mkdir with the mode itself, so the folder is never readable by others, not even briefly.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir.string() + ": " + std::strerror(errno);
    return check_private_dir(dir, calls).error;
}

DirCheck check_private_dir(const std::filesystem::path& dir, const DirCalls& calls) {
    struct stat st {};
    if (calls.lstat(dir.c_str(), &st) != 0) {
        // Only a path that names nothing is a missing folder; any other failure leaves
        // unknown what is there.
        const int error = errno;
        const DirState state = error == ENOENT || error == ENOTDIR ? DirState::Refused : DirState::Failed;
        return {state, dir.string() + ": " + std::strerror(error)};
    }
    if (!S_ISDIR(st.st_mode)) return {DirState::Refused, dir.string() + ": not a directory"};
    if (st.st_uid != ::geteuid()) return {DirState::Refused, dir.string() + ": owned by another user"};
    if ((st.st_mode & 07777) != 0700 && calls.chmod(dir.c_str(), 0700) != 0)
        return {DirState::Failed, dir.string() + ": " + std::strerror(errno)};
    return {DirState::Private, {}};
}

} // namespace vokara
