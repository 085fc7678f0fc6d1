#include "shell/private_dir.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vokara {

std::string ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return dir.parent_path().string() + ": " + ec.message();
    }
    // mkdir with the mode itself, so the folder is never readable by others, not even briefly.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir.string() + ": " + std::strerror(errno);
    return check_private_dir(dir);
}

std::string check_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return dir.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir.string() + ": not a directory";
    if (st.st_uid != ::geteuid()) return dir.string() + ": owned by another user";
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return dir.string() + ": " + std::strerror(errno);
    return {};
}

} // namespace vokara
