/*
 * Builds a minimal perfect hash over distinct keys. build_perfect_hash checks the keys and draws
 * seeds from a fixed splitmix64 stream. try_seed makes one attempt per seed: it hashes every key
 * with SipHash-1-3 into a bucket and two mixers. It then gives each bucket, largest first, a
 * displacement pair that puts all of that bucket's keys on free, distinct entries.
 */
#include "config/perfect_hash_builder.h"

#include "config/siphash.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <stdexcept>
#include <unordered_set>

namespace vokara {
namespace {

// Example: 12 keys give (12 + 4) / 5 = 3 buckets, and each bucket gets one displacement pair.
constexpr std::size_t KEYS_PER_PAIR = 5;
constexpr int MAX_SEEDS = 1000;

struct KeyHash {
    std::uint32_t selector, mixer1, mixer2;
};

KeyHash hash_key(std::uint64_t seed, std::string_view key)
{
    // The seed is the second key half; the first word's top 32 bits choose the bucket, and its low
    // 32 bits and the second word's low 32 bits become the two mixers.
    const SipHash128 h = siphash13_128(0, seed, key);
    return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
            static_cast<std::uint32_t>(h.second)};
}

std::uint64_t splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One attempt with a given seed: places the largest buckets first, trying every
// (d1, d2) in [0, n) x [0, n) until the bucket's keys fall on distinct free entries.
bool try_seed(std::uint64_t seed, std::span<const std::string_view> keys, PerfectHashLayout& layout)
{
    const auto n = static_cast<std::uint32_t>(keys.size());
    const std::size_t pair_count = std::max<std::size_t>(1, (keys.size() + KEYS_PER_PAIR - 1) / KEYS_PER_PAIR);

    std::vector<KeyHash> hashes;
    hashes.reserve(n);
    for (std::string_view key : keys) hashes.push_back(hash_key(seed, key));

    std::vector<std::vector<std::uint32_t>> buckets(pair_count);
    for (std::uint32_t i = 0; i < n; ++i) buckets[hashes[i].selector % pair_count].push_back(i);
    std::vector<std::size_t> order(pair_count);
    std::iota(order.begin(), order.end(), 0);
    // Equal-sized buckets keep their index order under the stable sort, so the same keys in the
    // same order always give the same layout.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    constexpr std::size_t FREE = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> key_at(n, FREE);
    // Entries claimed by the current trial carry the trial's number, so a trial never resets the array.
    std::vector<std::uint64_t> trial_mark(n, 0);
    std::uint64_t trial = 0;
    std::vector<std::uint32_t> slots;
    std::vector<PerfectHashMap::Displacement> pairs(pair_count, {0, 0});

    for (std::size_t b : order) {
        const auto& bucket = buckets[b];
        // An empty bucket keeps the pair {0, 0}.
        if (bucket.empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                ++trial;
                slots.clear();
                bool ok = true;
                for (std::uint32_t k : bucket) {
                    // The product and the sum wrap at 32 bits before the modulo; d1 scales each
                    // key's own mixer1, while d2 shifts all keys of the bucket alike.
                    const std::uint32_t slot = (d2 + hashes[k].mixer1 * d1 + hashes[k].mixer2) % n;
                    // The entry is taken either by an earlier bucket or by another key of this
                    // bucket in this same trial.
                    if (key_at[slot] != FREE || trial_mark[slot] == trial) {
                        ok = false;
                        break;
                    }
                    trial_mark[slot] = trial;
                    slots.push_back(slot);
                }
                if (!ok) continue;
                // Only a trial in which every key fit is committed, so a failed trial leaves
                // key_at unchanged.
                for (std::size_t i = 0; i < bucket.size(); ++i) key_at[slots[i]] = bucket[i];
                pairs[b] = {d1, d2};
                placed = true;
            }
        }
        // A bucket that fits under none of the n * n pairs fails the whole seed.
        if (!placed) return false;
    }
    // The layout is written only on success, so a failed seed leaves it as it was.
    layout.seed = seed;
    layout.displacements = std::move(pairs);
    layout.key_at_entry = std::move(key_at);
    return true;
}

} // namespace

PerfectHashLayout build_perfect_hash(std::span<const std::string_view> keys)
{
    PerfectHashLayout layout;
    if (keys.empty()) return layout;
    if (keys.size() > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("too many keys");
    std::unordered_set<std::string_view> seen;
    // Equal keys hash alike and always collide on one entry, which would use up every seed; they
    // are rejected here instead.
    for (std::string_view key : keys)
        if (!seen.insert(key).second) throw std::invalid_argument("duplicate key: " + std::string(key));

    std::uint64_t state = 0x766f6b617261ULL;  // fixed start: the same keys always give the same table
    for (int attempt = 0; attempt < MAX_SEEDS; ++attempt)
        if (try_seed(splitmix64(state), keys, layout)) return layout;
    throw std::runtime_error("no perfect-hash seed found");
}

} // namespace vokara
