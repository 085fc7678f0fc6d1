/*
 * Tests `PerfectHashMap` lookup and `EmbeddedAssetTable` against tables built inside the test.
 * `TestTable` lays out file paths with `build_perfect_hash` and stores the entries in the order
 * that `key_at_entry` gives, and does the same for per-page CSP hash entries. The cases check the
 * slot formula on the SipHash-1-3 result, that damaged or mismatched Brotli streams answer
 * nothing, that each get returns its own buffer, the order of paths, the empty table, and the
 * order of CSP hashes.
 */
#include "config/embedded_asset_table.h"

#include "config/perfect_hash_builder.h"
#include "config/siphash.h"

#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace vokara {
namespace {

std::string brotli(const std::string& data)
{
    // The buffer starts at the encoder's worst-case size and is shrunk to the written size;
    // `EXPECT_TRUE` records a failure without stopping the test.
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A table over hand-made streams, laid out by the generator's own search.
struct TestTable {
    struct File {
        std::string path;
        std::string stream;
        std::size_t decoded_size;
    };
    std::vector<File> files;
    std::vector<PerfectHashMap::Entry> entries;
    std::vector<PerfectHashMap::Entry> page_entries;
    PerfectHashLayout layout, page_layout;
    std::vector<std::string_view> page_keys;

    explicit TestTable(std::vector<File> f, std::vector<PerfectHashMap::Entry> pages = {}) : files(std::move(f))
    {
        std::vector<std::string_view> keys;
        for (const File& file : files) keys.push_back(file.path);
        layout = build_perfect_hash(keys);
        // Entry i holds the file whose index is `key_at_entry[i]`, which places each path in the
        // slot the layout chose for it.
        for (std::size_t k : layout.key_at_entry)
            entries.push_back({files[k].path, files[k].stream, files[k].decoded_size});
        for (const auto& p : pages) page_keys.push_back(p.key);
        page_layout = build_perfect_hash(page_keys);
        for (std::size_t k : page_layout.key_at_entry) page_entries.push_back(pages[k]);
    }
    EmbeddedAssetTable table(std::vector<ScriptHash> globals = {}) const
    {
        // The table is given raw pointers into this `TestTable`'s vectors.
        return EmbeddedAssetTable(
            {layout.seed, layout.displacements.data(), layout.displacements.size(), entries.data(), entries.size()},
            std::move(globals),
            {page_layout.seed, page_layout.displacements.data(), page_layout.displacements.size(),
             page_entries.data(), page_entries.size()});
    }
};

const std::string PAGE = "<!doctype html><div id=\"app\"></div>\n" + std::string(300, 'x');

TEST(PerfectHashMapFind, UsesSelectorAndMixersOfTheSipHash13Result)
{
    const std::string key = "/index.html";
    const std::uint64_t seed = 0x1234567890abcdefULL;
    const SipHash128 h = siphash_128(1, 3, 0, seed, key);
    // The selector is the high 32 bits of the first half; `m1` and `m2` are the low 32 bits of
    // each half.
    const auto selector = static_cast<std::uint32_t>(h.first >> 32);
    const auto m1 = static_cast<std::uint32_t>(h.first);
    const auto m2 = static_cast<std::uint32_t>(h.second);

    PerfectHashMap::Displacement pairs[3] = {{0, 0}, {0, 0}, {0, 0}};
    const std::uint32_t d1 = 0xfffffff1u, d2 = 0xfffffff7u;  // large enough that the sum wraps
    // Only the pair picked by `selector % 3` is nonzero, so the other two pairs cannot affect the
    // result.
    pairs[selector % 3] = {d1, d2};
    // The arithmetic wraps modulo 2^32 before the `% 7`, so the expected slot is computed the same
    // way the lookup must compute it.
    const std::uint32_t expected = (d2 + m1 * d1 + m2) % 7;

    // The key is placed in each of the 7 slots in turn; a lookup that succeeds only at `expected`
    // shows that `find` compares keys rather than trusting the slot.
    for (std::uint32_t at = 0; at < 7; ++at) {
        std::vector<PerfectHashMap::Entry> entries(7, PerfectHashMap::Entry{"/other", "v", 1});
        entries[at] = {key, "found", 5};
        const PerfectHashMap map{seed, pairs, 3, entries.data(), entries.size()};
        const PerfectHashMap::Entry* e = map.find(key);
        if (at == expected) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->value, "found");
        } else {
            EXPECT_EQ(e, nullptr) << "entry at " << at << " must not be found";
        }
    }
}

TEST(EmbeddedAssetTable, BadStreamsAnswerNothing)
{
    const std::string good = brotli(PAGE);
    std::string trailing = good + '\0';
    // A recorded size that differs from the real decoded size, a truncated stream and a stream
    // with a trailing byte must each be refused.
    const TestTable t({
        {"/ok", good, PAGE.size()},
        {"/truncated", good.substr(0, good.size() - 3), PAGE.size()},
        {"/half", good.substr(0, good.size() / 2), PAGE.size()},
        {"/empty-stream", "", PAGE.size()},
        {"/recorded-shorter", good, PAGE.size() - 1},
        {"/recorded-longer", good, PAGE.size() + 1},
        {"/recorded-zero", good, 0},
        {"/trailing-bytes", trailing, PAGE.size()},
        {"/not-brotli", std::string("\xff\xfe\xfd\xfc garbage", 12), 12},
    });
    const EmbeddedAssetTable table = t.table();

    EXPECT_EQ(table.get("/ok"), bytes(PAGE));
    for (const auto& f : t.files)
        if (f.path != "/ok") EXPECT_FALSE(table.get(f.path).has_value()) << f.path;
}

TEST(EmbeddedAssetTable, EmptyFileDecodes)
{
    const TestTable t({{"/empty.txt", brotli(""), 0}});
    // An empty file gives a present but empty buffer, which is distinct from a missing path.
    EXPECT_EQ(t.table().get("/empty.txt"), std::vector<std::uint8_t>{});
}

TEST(EmbeddedAssetTable, TwoGetsAnswerSeparateEqualBuffers)
{
    const TestTable t({{"/index.html", brotli(PAGE), PAGE.size()}});
    const EmbeddedAssetTable table = t.table();
    auto a = table.get("/index.html");
    auto b = table.get("/index.html");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Distinct data pointers show a fresh buffer per call; writing into one must not change what a
    // later get returns.
    EXPECT_NE(a->data(), b->data());
    (*a)[0] = 'X';
    EXPECT_EQ(table.get("/index.html"), bytes(PAGE));
}

TEST(EmbeddedAssetTable, PathsFollowTableOrder)
{
    const TestTable t({{"/a", brotli("a"), 1}, {"/b", brotli("b"), 1}, {"/c", brotli("c"), 1}});
    const EmbeddedAssetTable table = t.table();
    std::vector<std::string_view> expected;
    // The expected order is the layout's entry order, not the order the files were listed in.
    for (const auto& e : t.entries) expected.push_back(e.key);
    EXPECT_EQ(table.paths(), expected);
}

TEST(EmbeddedAssetTable, EmptyTableHoldsNothing)
{
    const EmbeddedAssetTable table;
    EXPECT_FALSE(table.get("/index.html").has_value());
    EXPECT_TRUE(table.paths().empty());
    EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(EmbeddedAssetTable, CspHashesAreGlobalsThenThePagesOwn)
{
    const std::string_view g1 = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";
    const std::string_view p1 = "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='";
    const std::string_view p2 = "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='";
    const std::string own = std::string(p1) + " " + std::string(p2);
    // The page entry's value holds the page's own hashes, separated by a space.
    const TestTable t({{"/index.html", brotli(PAGE), PAGE.size()}}, {{"/index.html", own, 0}});
    const EmbeddedAssetTable table = t.table({ScriptHash{ScriptHash::Kind::Script, g1}});

    auto sources = [](const std::vector<ScriptHash>& hs) {
        std::vector<std::string_view> out;
        for (const auto& h : hs) out.push_back(h.source);
        return out;
    };
    // Globals come first, then the page's own hashes in the order they were listed; a page without
    // an entry gets the globals only.
    EXPECT_EQ(sources(table.csp_hashes("/index.html")), (std::vector<std::string_view>{g1, p1, p2}));
    EXPECT_EQ(sources(table.csp_hashes("/other.html")), (std::vector<std::string_view>{g1}));
}

} // namespace
} // namespace vokara
