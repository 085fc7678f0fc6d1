/*
 * Tests build_perfect_hash and PerfectHashMap together. BuiltMap runs the builder over a key list,
 * lays out one entry per key in the order the layout's key_at_entry gives, and hands the layout's
 * seed and displacements with those entries to a PerfectHashMap. The round trip, run for several
 * key counts, checks over random distinct byte-string keys that every key finds its own value,
 * that unrelated keys miss, and how many displacements the layout has. Separate tests cover a
 * repeated build giving the same layout, an empty key list, and rejection of a repeated key.
 */
#include "config/perfect_hash_builder.h"

#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vokara {
namespace {

// A map over the given keys as the generator lays it out; each value names its key's index.
struct BuiltMap {
    // Kept in key order, so values[i] belongs to keys[i] wherever the layout places that key.
    std::vector<std::string> values;
    // One entry per slot: entry j holds the key whose index is key_at_entry[j], with that key's
    // value.
    std::vector<PerfectHashMap::Entry> entries;
    PerfectHashLayout layout;

    explicit BuiltMap(const std::vector<std::string>& keys)
    {
        // The builder takes string_views, so these views refer to the caller's keys.
        const std::vector<std::string_view> views(keys.begin(), keys.end());
        layout = build_perfect_hash(views);
        for (std::size_t i = 0; i < keys.size(); ++i) values.push_back("value-" + std::to_string(i));
        // The third field is the value's byte length, e.g. 7 for "value-0".
        for (std::size_t k : layout.key_at_entry) entries.push_back({keys[k], values[k], values[k].size()});
    }
    // The map is handed the data pointers and sizes of layout.displacements and entries rather
    // than the vectors, so it is used only while this BuiltMap is alive and unchanged.
    PerfectHashMap map() const
    {
        return {layout.seed, layout.displacements.data(), layout.displacements.size(), entries.data(),
                entries.size()};
    }
};

// Draws strings of 0 to 40 bytes, each byte any of 256 values, until count distinct ones exist;
// the set drops repeats, so the result is sorted, duplicate-free and may include the empty string.
std::vector<std::string> random_keys(std::mt19937_64& rng, std::size_t count)
{
    std::uniform_int_distribution<int> len(0, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    std::set<std::string> keys;
    while (keys.size() < count) {
        std::string k;
        for (int i = len(rng); i > 0; --i) k.push_back(static_cast<char>(byte(rng)));
        keys.insert(k);
    }
    return {keys.begin(), keys.end()};
}

class PerfectHashRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PerfectHashRoundTrip, EveryKeyFindsItsOwnValueAndOthersMiss)
{
    // Seeded from the key count so each instantiation replays the same key sets, e.g. 5 keys give
    // seed 39596.
    std::mt19937_64 rng(GetParam() * 7919 + 1);
    for (int round = 0; round < 5; ++round) {
        const std::vector<std::string> keys = random_keys(rng, GetParam());
        const BuiltMap built(keys);
        const PerfectHashMap map = built.map();

        ASSERT_EQ(map.entry_count, keys.size());
        // One displacement per five keys, rounded up and at least one: 1 and 5 keys give 1, 6 give
        // 2, 11 give 3, 1000 give 200.
        ASSERT_EQ(map.displacement_count, std::max<std::size_t>(1, (keys.size() + 4) / 5));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const PerfectHashMap::Entry* e = map.find(keys[i]);
            ASSERT_NE(e, nullptr) << "key " << i << " of " << keys.size();
            EXPECT_EQ(e->value, built.values[i]);
        }
        const std::set<std::string> key_set(keys.begin(), keys.end());
        // Fresh keys from the same stream; any that happens to be a real key is skipped, since
        // finding it would be correct.
        for (const std::string& other : random_keys(rng, 50))
            if (!key_set.count(other)) EXPECT_EQ(map.find(other), nullptr);
    }
}

// The pairs 5/6 and 10/11 sit on either side of a change in the displacement count checked above.
INSTANTIATE_TEST_SUITE_P(KeyCounts, PerfectHashRoundTrip, ::testing::Values(1, 2, 5, 6, 10, 11, 64, 1000));

TEST(PerfectHashBuilder, SameKeysGiveSameLayout)
{
    const std::vector<std::string_view> keys{"/index.html", "/favicon.svg", "/assets/a.js"};
    const PerfectHashLayout a = build_perfect_hash(keys);
    const PerfectHashLayout b = build_perfect_hash(keys);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.key_at_entry, b.key_at_entry);
}

TEST(PerfectHashBuilder, NoKeysGiveAnEmptyMapThatHoldsNothing)
{
    const PerfectHashLayout layout = build_perfect_hash({});
    EXPECT_TRUE(layout.displacements.empty());
    EXPECT_TRUE(layout.key_at_entry.empty());
    // A value-initialised map with no entries; the probes include the empty key.
    const PerfectHashMap empty{};
    for (std::string_view k : {"", "/", "/index.html"}) EXPECT_EQ(empty.find(k), nullptr);
}

TEST(PerfectHashBuilder, RepeatedKeyIsRejected)
{
    const std::vector<std::string_view> keys{"/a", "/b", "/a"};
    // The two copies of "/a" are not adjacent in the input, with "/b" between them.
    EXPECT_THROW(build_perfect_hash(keys), std::invalid_argument);
}

} // namespace
} // namespace vokara
