// The generated table against the web build it was made from (<build>/web-dist).
#include "config/embedded_asset_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace vokara {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing path and an empty asset both come back as an empty string, so callers that need to
// tell them apart check get directly.
std::string decoded(const EmbeddedAssetTable& table, std::string_view path)
{
    const auto bytes = table.get(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Collects capture group 1 of every non-overlapping match in order of appearance, so each regex
// passed here must have a first group.
std::vector<std::string> matches(const std::string& text, const std::regex& re)
{
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// "./x" or "x" relative to the directory request path `base` ("/" or "/assets/").
std::string resolve(const std::string& base, std::string ref)
{
    // Only a leading "./" is stripped, e.g. base "/assets/" with "./a.js" gives "/assets/a.js";
    // any other prefix is kept as it is.
    if (ref.rfind("./", 0) == 0) ref.erase(0, 2);
    return base + ref;
}

class WebBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef VOKARA_EMBED_WEB
        // GTEST_SKIP returns from SetUp, so the directory check below does not run for a skipped
        // build.
        GTEST_SKIP() << "built with VOKARA_EMBED_WEB=OFF";
#endif
        ASSERT_TRUE(fs::is_directory(dist)) << dist;
    }
    // Members are initialised when the fixture is constructed, before SetUp, so the table is built
    // even for a skipped test.
    const fs::path dist = fs::path(VOKARA_BINARY_DIR) / "web-dist";
    const EmbeddedAssetTable table = make_embedded_asset_table();
};

TEST_F(WebBundle, HoldsExactlyTheBuildsFilesEachDecodingByteForByte)
{
    std::set<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        // Table paths are the file's location under web-dist with forward slashes and a leading
        // slash, e.g. assets/a.js becomes /assets/a.js.
        const std::string path = "/" + fs::relative(item.path(), dist).generic_string();
        files.insert(path);
        const auto bytes = table.get(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        // Compared as whole strings so one differing, missing or extra byte fails the file.
        EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == read_file(item.path())) << path;
    }
    const std::vector<std::string_view> paths = table.paths();
    // Set equality catches extra or missing entries; the size check below also catches a path
    // listed twice, which the set would hide.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), files);
    EXPECT_EQ(paths.size(), files.size());
    for (const char* required : {"/index.html", "/favicon.svg", "/icons.svg"}) EXPECT_TRUE(files.count(required)) << required;
}

TEST_F(WebBundle, EveryUrlNamedByThePageAndTheMainScriptIsInTheTable)
{
    const std::string page = decoded(table, "/index.html");
    // Requires the app's mount element, so an unrelated page fails here instead of in the
    // reference checks.
    ASSERT_NE(page.find("<div id=\"app\">"), std::string::npos);

    // Every double-quoted src or href value in the page, whatever tag it sits on.
    const std::vector<std::string> refs = matches(page, std::regex(R"re((?:src|href)="([^"]+)")re"));
    ASSERT_GE(refs.size(), 3u);  // main script, style sheet, icon
    for (const std::string& ref : refs) {
        // rfind at position 0 is a prefix test: each reference must begin with "./" so it resolves
        // against the page's directory.
        EXPECT_EQ(ref.rfind("./", 0), 0u) << ref << " is not relative to the page";
        EXPECT_TRUE(table.get(resolve("/", ref))) << ref;
    }

    // Exactly one module script tag must name a .js under assets/; group 1 leaves out the leading
    // "./".
    const std::vector<std::string> scripts =
        matches(page, std::regex(R"re(<script type="module"[^>]*src="\./(assets/[^"]+\.js)")re"));
    ASSERT_EQ(scripts.size(), 1u);
    const std::string main_path = "/" + scripts[0];
    const std::string main_script = decoded(table, main_path);
    ASSERT_FALSE(main_script.empty());

    // Chunk and asset names carry the build's eight-character content tag.
    const std::vector<std::string> named = matches(
        main_script, std::regex(R"re([`"'](?:\./)?([A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(?:js|css|mp3|svg))[`"'])re"));
    // The main script's directory with its trailing slash, e.g. "/assets/main-AbCd1234.js" gives
    // "/assets/"; names found inside it resolve against this.
    const std::string base = main_path.substr(0, main_path.rfind('/') + 1);
    std::set<std::string> found;
    for (const std::string& name : named) {
        EXPECT_TRUE(table.get(resolve(base, name))) << name;
        // Drops the tag to get a plain name, cutting at the last hyphen:
        // "join-channel-AbCd1234.mp3" becomes "join-channel" + ".mp3".
        found.insert(name.substr(0, name.rfind('-')) + name.substr(name.rfind('.')));
    }
    for (const char* expected : {"core.js", "join-channel.mp3", "leave-channel.mp3", "screenshare-available.mp3",
                                 "started-watching-your-screenshare.mp3"})
        EXPECT_TRUE(found.count(expected)) << expected << " is not named by the main script";
}

TEST_F(WebBundle, NearMissPathsFindNothing)
{
    ASSERT_TRUE(table.get("/index.html"));
    // Case changes, missing or doubled slashes, trailing characters, the root and directory paths
    // must all miss, so lookup matches the exact path only.
    for (const char* path : {"/index.htm", "index.html", "/INDEX.html", "/Index.html", "/", "", "/index.html/",
                             "//index.html", "/index.html ", "/assets", "/assets/"})
        EXPECT_FALSE(table.get(path).has_value()) << '"' << path << '"';
}

TEST_F(WebBundle, TwoGetsAnswerSeparateEqualBuffers)
{
    auto a = table.get("/index.html");
    auto b = table.get("/index.html");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Different data pointers show each get returns its own buffer, while equal contents show the
    // bytes stay the same between calls.
    EXPECT_NE(a->data(), b->data());
}

// Independent of the web build: the hashes come from the scripts the shell injects into
// every page, written out by the build exactly as the shell injects them.
TEST(EmbeddedAssetHashes, AreTheSha256SourcesOfTheTwoInjectedScriptsInTheirOrder)
{
#ifndef VOKARA_PAGE_SCRIPTS_DIR
    GTEST_SKIP() << "built without the desktop host, which injects the scripts";
#else
    const fs::path dir = VOKARA_PAGE_SCRIPTS_DIR;
    std::vector<fs::path> scripts;
    for (const auto& item : fs::directory_iterator(dir))
        if (item.path().extension() == ".js") scripts.push_back(item.path());
    // Sorting by path fixes the order the hashes are expected in; the next two checks confirm that
    // order by content.
    std::sort(scripts.begin(), scripts.end());
    ASSERT_EQ(scripts.size(), 2u) << dir;
    EXPECT_NE(read_file(scripts[0]).find("var QWebChannel = function"), std::string::npos) << "Qt's client first";
    EXPECT_NE(read_file(scripts[1]).find("__VOKARA_IPC__"), std::string::npos) << "then the invoke entry";

    std::vector<std::string> expected;
    for (const fs::path& script : scripts) {
        const std::string data = read_file(script);
        unsigned char digest[32];
        unsigned int size = 0;
        // EVP_Digest writes the 32-byte SHA-256 of the script into digest.
        ASSERT_TRUE(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr));
        // Base64 of 32 bytes is 44 characters, and EVP_EncodeBlock also writes a terminating NUL,
        // hence 45.
        unsigned char b64[45];
        EVP_EncodeBlock(b64, digest, 32);
        // A CSP source is the quote and "sha256-" (8 characters), the 44-character digest and a
        // closing quote: 8 + 44 + 1 = 53, the length checked below.
        expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), 44) + "'");
    }

    const EmbeddedAssetTable table = make_embedded_asset_table();
    std::vector<std::string> actual;
    // Compared in order, so the hash of the first sorted script must come first in the table's
    // answer for the page.
    for (const ScriptHash& h : table.csp_hashes("/index.html")) {
        EXPECT_EQ(h.kind, ScriptHash::Kind::Script);
        EXPECT_EQ(h.source.size(), 53u);
        actual.emplace_back(h.source);
    }
    EXPECT_EQ(actual, expected);
#endif
}

} // namespace
} // namespace vokara
