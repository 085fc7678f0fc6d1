#include "lib/file_token_backend.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vokara {
namespace {

bool write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::filesystem::path home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

} // namespace

FileTokenBackend::FileTokenBackend(std::filesystem::path folder, DirCalls calls)
    : folder_(std::move(folder)), dir_calls_(calls)
{
}

std::filesystem::path FileTokenBackend::default_folder()
{
    std::filesystem::path base;
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home && data_home[0] == '/')
        base = data_home;
    else
        base = home_folder() / ".local" / "share";
    return base / "vokara-client";
}

TokenBackend::ReadResult FileTokenBackend::read()
{
    // Only the folder a write would use is read: behind a link, or in a folder of another
    // user, the token may be one that someone else left there. A folder that could not be
    // checked may hold ours: the read fails rather than report none.
    switch (check_private_dir(folder_, dir_calls_).state) {
    case DirState::Private: break;
    case DirState::Refused: return {true, std::nullopt};
    case DirState::Failed: return {false, std::nullopt};
    }
    // Non-blocking, so a FIFO planted at the path cannot hold the open (and every token
    // step queued behind it) for ever; a link is not followed.
    const int fd = ::open(file().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Nothing, a link, or a socket there: no token.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return {true, std::nullopt};
        return {false, std::nullopt};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return {false, std::nullopt};
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || std::size_t(info.st_size) > MAX_TOKEN_BYTES) {
        ::close(fd);
        return {true, std::nullopt};
    }
    // One byte more than the cap tells a file that grew since fstat from one that did not.
    std::string token(MAX_TOKEN_BYTES + 1, '\0');
    std::size_t done = 0;
    bool ok = true;
    while (done < token.size()) {
        const ssize_t n = ::read(fd, token.data() + done, token.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) return {false, std::nullopt};
    if (done > MAX_TOKEN_BYTES) return {true, std::nullopt};
    token.resize(done);
    return {true, std::move(token)};
}

bool FileTokenBackend::remove_folder_at_file()
{
    struct stat info {};
    if (::lstat(file().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    std::error_code error;
    std::filesystem::remove_all(file(), error);
    return !error;
}

bool FileTokenBackend::write(const std::string& token)
{
    if (token.size() > MAX_TOKEN_BYTES) return false;
    if (!ensure_private_dir(folder_, dir_calls_).empty() || !remove_folder_at_file()) return false;
    std::string temp = (folder_ / ".refresh-token.XXXXXX").string();
    // mkstemp creates the file with mode 0600 and O_EXCL, so it never reuses a planted file.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, token) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), file().c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool FileTokenBackend::clear()
{
    // A folder a read refuses holds no token of ours: behind a link the file is someone else's.
    // One that could not be checked may still hold it.
    switch (check_private_dir(folder_, dir_calls_).state) {
    case DirState::Private: break;
    case DirState::Refused: return true;
    case DirState::Failed: return false;
    }
    if (::unlink(file().c_str()) == 0) return true;
    if (errno == EISDIR) return remove_folder_at_file();
    return errno == ENOENT || errno == ENOTDIR;
}

} // namespace vokara
