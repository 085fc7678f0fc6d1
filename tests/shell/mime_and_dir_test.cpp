/*
 * Checks two shell helpers: mime_type_for, which picks a content type from the final extension of
 * a request path, and ensure_private_dir, which creates a folder or narrows it to owner-only
 * access. The MIME cases run as one parameterised test over (path, expected type) pairs. The
 * PrivateDir fixture gives each test a temporary root named after the process id and deletes it
 * afterwards. ensure_private_dir signals success with an empty string and refusal with non-empty
 * text.
 */
#include "shell/mime_type.h"
#include "shell/private_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vokara {
namespace {

class MimeTypes : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(MimeTypes, ByExtension) { EXPECT_EQ(mime_type_for(GetParam().first), GetParam().second); }

// The upper-case "/A.JS" still maps to JavaScript, so matching ignores case. "/dir.js/file" shows
// that a dot in an earlier segment does not count, and "/trailing." shows that an empty extension
// falls back to the generic type.
INSTANTIATE_TEST_SUITE_P(Shell, MimeTypes,
                         ::testing::Values(std::pair{"/index.html", "text/html"},
                                           std::pair{"/assets/index-4TW2Pfjd.js", "text/javascript"},
                                           std::pair{"/assets/index-Bjzbkmvz.css", "text/css"},
                                           std::pair{"/favicon.svg", "image/svg+xml"},
                                           std::pair{"/assets/join-channel-x.mp3", "audio/mpeg"},
                                           std::pair{"/A.JS", "text/javascript"},
                                           std::pair{"/noext", "application/octet-stream"},
                                           std::pair{"/dir.js/file", "application/octet-stream"},
                                           std::pair{"/trailing.", "application/octet-stream"}));

// lstat reports a symlink's own mode rather than its target's. The 07777 mask drops the file-type
// bits, so a directory compares equal to 0700.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class PrivateDir : public ::testing::Test {
protected:
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("vokara-private-dir-" + std::to_string(::getpid()));
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_F(PrivateDir, CreatesWithOwnerOnlyMode) {
    // Neither root nor share exists yet, so the call must create the missing parents as well.
    auto dir = root / "share" / "vokara-client";
    EXPECT_EQ(ensure_private_dir(dir), "");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(ensure_private_dir(dir), ""); // again: fine
}

TEST_F(PrivateDir, NarrowsAnExistingWideFolder) {
    auto dir = root / "wide";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(ensure_private_dir(dir), "");
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(PrivateDir, RefusesSymlinkAndFile) {
    std::filesystem::create_directories(root / "target");
    std::filesystem::create_directory_symlink(root / "target", root / "link");
    EXPECT_NE(ensure_private_dir(root / "link"), "");
    std::FILE* f = std::fopen((root / "file").c_str(), "w");
    std::fclose(f);
    EXPECT_NE(ensure_private_dir(root / "file"), "");
}

} // namespace
} // namespace vokara
