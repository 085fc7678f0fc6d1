/*
 * Exercises the on-disk token backend and the store that puts it under a primary backend.
 * FileTokenBackend runs against real temporary folders: permissions, whole-file replacement, and
 * two tables of what may already stand at the folder's and the file's paths. Failing lstat and
 * chmod are injected for cases that cannot be produced for real. A memory backend with switchable
 * failures fills the primary slot, so RefreshTokenStore's fallback to the file, its removal of the
 * other copy and its error reporting can be checked.
 */
#include "lib/file_token_backend.h"
#include "lib/refresh_token_store.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vokara {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    // mkdtemp replaces the XXXXXX suffix in place and creates the folder, so it needs a writable
    // buffer, which data() on a non-const string provides.
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "vokara-token-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // remove_all deletes links themselves without following them, so a link made by a test cannot
    // lead it outside the temporary folder.
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

unsigned mode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // lstat reports on a link itself rather than its target. The mask keeps the permission,
    // setuid, setgid and sticky bits, so 0700 compares directly.
    return info.st_mode & 07777;
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(FileTokenBackend, KeepsTheTokenInAPrivateFileInAPrivateFolder)
{
    TempDir temp;
    FileTokenBackend backend(temp.path() / "data" / "vokara-client");

    TokenBackend::ReadResult empty = backend.read();
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.token);
    EXPECT_TRUE(backend.clear()); // nothing stored is not a failure

    ASSERT_TRUE(backend.write("first-token"));
    // The write created both missing folder levels. The leaf folder must end up owner-only and the
    // file owner read/write only.
    EXPECT_EQ(mode_of(backend.folder()), 0700u);
    EXPECT_EQ(mode_of(backend.file()), 0600u);
    EXPECT_EQ(backend.read().token, "first-token");

    // Newlines and quotes must round-trip byte for byte, so the file holds the raw token with
    // nothing added.
    ASSERT_TRUE(backend.write("second\ntoken with \"quotes\""));
    EXPECT_EQ(backend.read().token, "second\ntoken with \"quotes\"");
    EXPECT_EQ(mode_of(backend.file()), 0600u);

    EXPECT_TRUE(backend.clear());
    EXPECT_FALSE(fs::exists(backend.file()));
    EXPECT_FALSE(backend.read().token);
}

TEST(FileTokenBackend, ReplacesTheFileWholeAndLeavesNoTemporaries)
{
    TempDir temp;
    FileTokenBackend backend(temp.path() / "vokara-client");
    ASSERT_TRUE(backend.write("old-token"));
    // A reader holding the old file keeps seeing the old token in full: the new token
    // arrives as a new file, not by rewriting the old one in place.
    const int old_fd = ::open(backend.file().c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    ASSERT_TRUE(backend.write("new-token-that-is-longer"));
    char buffer[64] = {};
    // Reads from offset 0 through the old descriptor. Had the write truncated and rewritten the
    // same file, this would return the new, longer text.
    const ssize_t n = ::pread(old_fd, buffer, sizeof buffer - 1, 0);
    ::close(old_fd);
    // A failed pread (n == -1) becomes an empty string, so the comparison fails instead of
    // building a string from a negative length.
    EXPECT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0), "old-token");
    EXPECT_EQ(slurp(backend.file()), "new-token-that-is-longer");

    std::vector<std::string> names;
    // The token file must be the only entry left; any temporary left over from the replace would
    // show up here.
    for (const auto& entry : fs::directory_iterator(backend.folder())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"refresh-token"});
}

// What may stand at the data folder's path. A read finds a token only in a folder that a
// write accepts too; the write then replaces it and a clear removes it, and a refused write
// or clear touches nothing. A folder that could not be checked fails all three.
enum class Outcome { Accepted, Refused, Failed };

// One row of the data-folder table. It holds a name for test output, the setup, the outcome
// expected for read, write and clear, and any replaced system calls.
struct FolderAtPath {
    const char* name;
    // Makes what stands at `folder`, with a token "tok" wherever a file can hold one.
    std::function<void(const fs::path& folder, const fs::path& scratch)> make;
    Outcome outcome;
    // Rows set .lstat or .chmod to one of the failing functions below; other rows keep the
    // defaults of DirCalls.
    DirCalls calls = {};
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const FolderAtPath& c, std::ostream* os) { *os << c.name; }

void write_file(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void folder_with_token(const fs::path& folder, unsigned mode)
{
    // The folder is created first and chmod then sets the exact mode, because the mode
    // create_directory gives is reduced by the umask.
    fs::create_directory(folder);
    ::chmod(folder.c_str(), mode);
    write_file(folder / "refresh-token", "tok");
}

// Failures of the folder check that root cannot provoke for real.
int lstat_fails(const char*, struct stat*)
{
    // Sets errno as a real failing call would, then reports the failure by returning -1.
    errno = EIO;
    return -1;
}

int chmod_fails(const char*, mode_t)
{
    errno = EROFS;
    return -1;
}

std::vector<FolderAtPath> folders_at_path()
{
    using enum Outcome;
    return {
        {"PrivateFolder", [](const fs::path& f, const fs::path&) { folder_with_token(f, 0700); }, Accepted},
        {"OpenFolderIsNarrowed", [](const fs::path& f, const fs::path&) { folder_with_token(f, 0755); }, Accepted},
        {"PrivateFolderNeedsNoNarrowing", [](const fs::path& f, const fs::path&) { folder_with_token(f, 0700); },
         Accepted, {.chmod = chmod_fails}},
        {"FolderThatCannotBeExamined", [](const fs::path& f, const fs::path&) { folder_with_token(f, 0700); },
         Failed, {.lstat = lstat_fails}},
        {"OpenFolderThatCannotBeNarrowed", [](const fs::path& f, const fs::path&) { folder_with_token(f, 0755); },
         Failed, {.chmod = chmod_fails}},
        {"LinkToAFolderWithAToken", [](const fs::path& f, const fs::path& scratch) {
             // The real folder with its token lies in scratch, outside the backend's path; only a
             // link to it stands at the data folder.
             folder_with_token(scratch / "elsewhere", 0700);
             // The link is refused even though its target is a 0700 folder holding a token. That
             // target must come through every call unchanged.
             fs::create_directory_symlink(scratch / "elsewhere", f);
         }, Refused},
        {"LinkToNothing", [](const fs::path& f, const fs::path& scratch) {
             // A dangling link is also refused, rather than treated as an absent folder that a
             // write may create.
             fs::create_directory_symlink(scratch / "missing", f);
         }, Refused},
        {"FileAtTheFolder", [](const fs::path& f, const fs::path&) { write_file(f, "tok"); }, Refused},
        {"FolderOfAnotherUser", [](const fs::path& f, const fs::path&) {
             folder_with_token(f, 0700);
             // Changing the owner needs privilege. Without it the row is skipped rather than run
             // with a folder the test still owns.
             if (::chown(f.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder to another user";
         }, Refused},
    };
}

class DataFolderAtPath : public ::testing::TestWithParam<FolderAtPath> {};

TEST_P(DataFolderAtPath, ReadWriteAndClearAcceptTheSameFolders)
{
    TempDir temp;
    // The injected calls are given at construction. The row's setup then builds the folder with
    // the real system calls.
    FileTokenBackend backend(temp.path() / "vokara-client", GetParam().calls);
    GetParam().make(backend.folder(), temp.path());
    // GTEST_SKIP inside the row's lambda only returns from the lambda, so the skip must be checked
    // here before any expectation runs.
    if (::testing::Test::IsSkipped()) return;
    const bool accepted = GetParam().outcome == Outcome::Accepted;
    const bool failed = GetParam().outcome == Outcome::Failed;

    // An accepted folder and a refused folder both read as ok, but only an accepted one yields a
    // token. A failed folder check makes ok false.
    const TokenBackend::ReadResult read = backend.read();
    EXPECT_EQ(read.ok, !failed);
    EXPECT_EQ(read.token, accepted ? std::optional<std::string>("tok") : std::nullopt);

    // Write succeeds only for an accepted folder. A refused one keeps its old token, which the
    // check at the end confirms.
    EXPECT_EQ(backend.write("new-token"), accepted);
    EXPECT_EQ(backend.read().token, accepted ? std::optional<std::string>("new-token") : std::nullopt);
    // By this point an accepted 0755 folder has been narrowed to 0700.
    if (accepted) EXPECT_EQ(mode_of(backend.folder()), 0700u);

    // Clearing removes our token only: a refused folder has none of ours to remove, and one
    // that could not be checked fails the clear (the token may be there still).
    EXPECT_EQ(backend.clear(), !failed);
    // After the clear, no case yields a token: accepted folders have lost theirs, and the others
    // never yielded one.
    EXPECT_EQ(backend.read().token, std::nullopt);
    // Only the link row creates this folder. Both its token and its single entry must be
    // untouched.
    if (fs::exists(temp.path() / "elsewhere")) {
        EXPECT_EQ(slurp(temp.path() / "elsewhere" / "refresh-token"), "tok");
        EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() / "elsewhere"), fs::directory_iterator()), 1);
    }
    // symlink_status does not follow links, so this runs only for a real folder. A refused or
    // failed real folder must keep its original token.
    if (!accepted && fs::is_directory(fs::symlink_status(backend.folder())))
        EXPECT_EQ(slurp(backend.folder() / "refresh-token"), "tok");
}

// Each row runs as its own test, named after the row.
INSTANTIATE_TEST_SUITE_P(FileTokenBackend, DataFolderAtPath, ::testing::ValuesIn(folders_at_path()),
                         [](const auto& info) { return std::string(info.param.name); });

// What may stand at the token file's path, and what reading it then answers.
struct FileAtPath {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& scratch)> make;
    std::optional<std::string> token; // what read() answers (ok in every case)
};

void PrintTo(const FileAtPath& c, std::ostream* os) { *os << c.name; }

std::vector<FileAtPath> files_at_path()
{
    // A token of exactly the cap must still be read back; the next row adds one byte to step over
    // the cap.
    const std::string largest(FileTokenBackend::MAX_TOKEN_BYTES, 't');
    return {
        {"Nothing", [](const fs::path&, const fs::path&) {}, std::nullopt},
        {"Token", [](const fs::path& f, const fs::path&) { write_file(f, "tok"); }, "tok"},
        {"EmptyFile", [](const fs::path& f, const fs::path&) { write_file(f, ""); }, ""},
        {"LargestToken", [largest](const fs::path& f, const fs::path&) { write_file(f, largest); }, largest},
        {"OneByteTooBig",
         [largest](const fs::path& f, const fs::path&) { write_file(f, largest + "t"); }, std::nullopt},
        {"SixtyFourMiB", [](const fs::path& f, const fs::path&) {
             // Grows the empty file to 64u << 20 = 67108864 bytes, far above the cap, and it must
             // read as no token.
             write_file(f, "");
             fs::resize_file(f, 64u << 20);
         }, std::nullopt},
        {"Fifo", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, std::nullopt},
        {"Socket", [](const fs::path& f, const fs::path&) {
             // Binding a unix socket at the token path leaves a socket file there after the
             // descriptor is closed.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             // Copies at most sizeof sun_path - 1 bytes into the zero-filled array, so a
             // terminating null byte always remains.
             f.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         }, std::nullopt},
        {"EmptyFolder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, std::nullopt},
        {"FolderWithFiles", [](const fs::path& f, const fs::path&) {
             // A non-empty folder stands at the file path, and the later write must still replace
             // it with a regular file.
             fs::create_directories(f / "inner");
             write_file(f / "inner" / "x", "x");
         }, std::nullopt},
        {"LinkToAToken", [](const fs::path& f, const fs::path& scratch) {
             // The link's target lies outside the data folder. Read must not return its text, and
             // the write must replace the link while leaving the target's text as it was.
             write_file(scratch / "elsewhere", "linked-token");
             fs::create_symlink(scratch / "elsewhere", f);
         }, std::nullopt},
    };
}

class TokenFileAtPath : public ::testing::TestWithParam<FileAtPath> {};

// Reads on this thread; a FIFO that blocked the open would be released by the guard
// (opening its writing end), so a blocking read fails the test instead of hanging it.
TokenBackend::ReadResult read_guarded(FileTokenBackend& backend, bool& released)
{
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock lock(mutex);
        // Waits up to 60 seconds for the read to finish. Only on timeout does it count the read as
        // blocked.
        if (done_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) return;
        released = true;
        // A non-blocking open of the write end lets a reader stuck opening the FIFO go on, so the
        // read returns and the test can report.
        const int fd = ::open(backend.file().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    TokenBackend::ReadResult result = backend.read();
    {
        // done is set under the mutex before notifying, so the guard's predicate cannot miss the
        // wake-up.
        std::lock_guard lock(mutex);
        done = true;
    }
    done_changed.notify_one();
    guard.join();
    return result;
}

TEST_P(TokenFileAtPath, OnlyASmallRegularFileIsATokenAndAnythingElseIsReplaced)
{
    TempDir temp;
    FileTokenBackend backend(temp.path() / "vokara-client");
    // The folder copies the attributes of temp and is then set to 0700. That way the folder check
    // accepts it and only the entry at the file path varies between rows.
    fs::create_directory(backend.folder(), temp.path());
    ::chmod(backend.folder().c_str(), 0700);
    GetParam().make(backend.file(), temp.path());

    bool released = false;
    const TokenBackend::ReadResult read = read_guarded(backend, released);
    EXPECT_FALSE(released) << "the read blocked";
    EXPECT_TRUE(read.ok);
    // Every row reads as ok. Only a regular file within the cap gives a token, and an empty file
    // gives an empty token.
    EXPECT_EQ(read.token, GetParam().token);

    ASSERT_TRUE(backend.write("new-token"));
    EXPECT_EQ(backend.read().token, "new-token");
    EXPECT_EQ(mode_of(backend.file()), 0600u);
    // slurp of a missing file returns an empty string, so rows without a link target compare empty
    // to empty. The link row's target must still hold its original text.
    EXPECT_EQ(slurp(temp.path() / "elsewhere"), fs::exists(temp.path() / "elsewhere") ? "linked-token" : "");

    // Builds the row's entry again under a side name and renames it over the token path. Clear is
    // then checked against each kind of entry, not only the file the write left. For the Nothing
    // row the rename fails and the path stays empty.
    GetParam().make(backend.file().string() + ".again", temp.path());
    std::error_code ignored;
    fs::remove(backend.file(), ignored);
    fs::rename(backend.file().string() + ".again", backend.file(), ignored);
    EXPECT_TRUE(backend.clear());
    // symlink_status is used so that a link left at the path would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(backend.file())));
}

INSTANTIATE_TEST_SUITE_P(FileTokenBackend, TokenFileAtPath, ::testing::ValuesIn(files_at_path()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileTokenBackend, RefusesATokenAboveTheCap)
{
    TempDir temp;
    FileTokenBackend backend(temp.path() / "vokara-client");
    ASSERT_TRUE(backend.write("kept"));
    // A token one byte above the cap is refused, and the stored token survives.
    EXPECT_FALSE(backend.write(std::string(FileTokenBackend::MAX_TOKEN_BYTES + 1, 't')));
    EXPECT_EQ(backend.read().token, "kept");
}

TEST(FileTokenBackend, DefaultFolderFollowsXdgDataHome)
{
    // The variable is saved and restored, so later tests see the environment unchanged.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string kept = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(FileTokenBackend::default_folder(), fs::path("/tmp/xdg-data/vokara-client"));
    ::setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
    // A relative XDG_DATA_HOME must not be used. Only its rejection is checked, not which folder
    // takes its place.
    EXPECT_NE(FileTokenBackend::default_folder(), fs::path("relative/not/allowed/vokara-client"));
    if (saved) ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

/// A Secret Service stand-in whose failures can be switched on.
class MemoryBackend final : public TokenBackend {
public:
    // The stored token plus one switch per operation. A switched-on failure returns a
    // default-built ReadResult or false and leaves the token as it was.
    std::optional<std::string> token;
    bool fail_read = false, fail_write = false, fail_clear = false;
    ReadResult read() override { return fail_read ? ReadResult{} : ReadResult{true, token}; }
    bool write(const std::string& t) override
    {
        if (fail_write) return false;
        token = t;
        return true;
    }
    bool clear() override
    {
        if (fail_clear) return false;
        token.reset();
        return true;
    }
};

struct StoreFixture : ::testing::Test {
    // temp is declared first, so its folder exists before the file backend is built and is removed
    // only after the store has been destroyed.
    TempDir temp;
    // Raw pointers to both backends are kept while the store owns them, so each test can steer the
    // primary and inspect the file directly.
    MemoryBackend* primary = new MemoryBackend;
    FileTokenBackend* file = new FileTokenBackend(temp.path() / "vokara-client");
    RefreshTokenStore store{std::unique_ptr<TokenBackend>(primary), std::unique_ptr<TokenBackend>(file)};
};

TEST_F(StoreFixture, UsesTheSecretServiceAndLeavesNoFileBehind)
{
    // A stale file copy exists first; a successful primary write must remove it.
    ASSERT_TRUE(file->write("stale"));
    ASSERT_TRUE(store.set("token-1"));
    EXPECT_EQ(primary->token, "token-1");
    EXPECT_FALSE(fs::exists(file->file()));
    EXPECT_EQ(store.get().token, "token-1");
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(primary->token);
    // An empty store still reads as ok, because having no token is not a failure.
    RefreshTokenStore::ReadResult after = store.get();
    EXPECT_TRUE(after.ok);
    EXPECT_FALSE(after.token);
}

TEST_F(StoreFixture, FallsBackToTheFileWhenTheSecretServiceFails)
{
    primary->token = "older";
    primary->fail_write = true;
    // The failed primary write falls back to the file, which gets the same 0600 mode as any other
    // file write.
    ASSERT_TRUE(store.set("token-2"));
    EXPECT_EQ(slurp(file->file()), "token-2");
    EXPECT_EQ(mode_of(file->file()), 0600u);
    EXPECT_FALSE(primary->token); // the older copy must not shadow the file
    EXPECT_EQ(store.get().token, "token-2");

    // With the primary unreadable, get still finds the token in the file.
    primary->fail_read = true;
    EXPECT_EQ(store.get().token, "token-2");

    primary->fail_clear = true;
    EXPECT_FALSE(store.clear()); // reported, not hidden
    // The file copy is removed even though the primary's clear failed and was reported.
    EXPECT_FALSE(fs::exists(file->file()));
}

TEST(RefreshTokenStore, WorksWithTheFileAlone)
{
    TempDir temp;
    // A null primary leaves the file as the only backend, so every operation goes there.
    RefreshTokenStore store(nullptr, std::make_unique<FileTokenBackend>(temp.path() / "v"));
    ASSERT_TRUE(store.set("only-file"));
    EXPECT_EQ(store.get().token, "only-file");
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.get().token);
}

} // namespace
} // namespace vokara
