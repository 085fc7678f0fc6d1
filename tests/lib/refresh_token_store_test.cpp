#include "lib/file_token_backend.h"
#include "lib/refresh_token_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vokara {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "vokara-token-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

unsigned mode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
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
    EXPECT_EQ(mode_of(backend.folder()), 0700u);
    EXPECT_EQ(mode_of(backend.file()), 0600u);
    EXPECT_EQ(backend.read().token, "first-token");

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
    const ssize_t n = ::pread(old_fd, buffer, sizeof buffer - 1, 0);
    ::close(old_fd);
    EXPECT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0), "old-token");
    EXPECT_EQ(slurp(backend.file()), "new-token-that-is-longer");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(backend.folder())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"refresh-token"});
}

TEST(FileTokenBackend, TightensAnOpenFolderAndRefusesALinkedOne)
{
    TempDir temp;
    const fs::path open_folder = temp.path() / "open";
    fs::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0755);
    FileTokenBackend open_backend(open_folder);
    ASSERT_TRUE(open_backend.write("t"));
    EXPECT_EQ(mode_of(open_folder), 0700u);

    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, temp.path() / "linked");
    FileTokenBackend linked(temp.path() / "linked");
    EXPECT_FALSE(linked.write("t"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(FileTokenBackend, DefaultFolderFollowsXdgDataHome)
{
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string kept = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(FileTokenBackend::default_folder(), fs::path("/tmp/xdg-data/vokara-client"));
    ::setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
    EXPECT_NE(FileTokenBackend::default_folder(), fs::path("relative/not/allowed/vokara-client"));
    if (saved) ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

/// A Secret Service stand-in whose failures can be switched on.
class MemoryBackend final : public TokenBackend {
public:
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
    TempDir temp;
    MemoryBackend* primary = new MemoryBackend;
    FileTokenBackend* file = new FileTokenBackend(temp.path() / "vokara-client");
    RefreshTokenStore store{std::unique_ptr<TokenBackend>(primary), std::unique_ptr<TokenBackend>(file)};
};

TEST_F(StoreFixture, UsesTheSecretServiceAndLeavesNoFileBehind)
{
    ASSERT_TRUE(file->write("stale"));
    ASSERT_TRUE(store.set("token-1"));
    EXPECT_EQ(primary->token, "token-1");
    EXPECT_FALSE(fs::exists(file->file()));
    EXPECT_EQ(store.get().token, "token-1");
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(primary->token);
    RefreshTokenStore::ReadResult after = store.get();
    EXPECT_TRUE(after.ok);
    EXPECT_FALSE(after.token);
}

TEST_F(StoreFixture, FallsBackToTheFileWhenTheSecretServiceFails)
{
    primary->token = "older";
    primary->fail_write = true;
    ASSERT_TRUE(store.set("token-2"));
    EXPECT_EQ(slurp(file->file()), "token-2");
    EXPECT_EQ(mode_of(file->file()), 0600u);
    EXPECT_FALSE(primary->token); // the older copy must not shadow the file
    EXPECT_EQ(store.get().token, "token-2");

    primary->fail_read = true;
    EXPECT_EQ(store.get().token, "token-2");

    primary->fail_clear = true;
    EXPECT_FALSE(store.clear()); // reported, not hidden
    EXPECT_FALSE(fs::exists(file->file()));
}

TEST(RefreshTokenStore, WorksWithTheFileAlone)
{
    TempDir temp;
    RefreshTokenStore store(nullptr, std::make_unique<FileTokenBackend>(temp.path() / "v"));
    ASSERT_TRUE(store.set("only-file"));
    EXPECT_EQ(store.get().token, "only-file");
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.get().token);
}

} // namespace
} // namespace vokara
