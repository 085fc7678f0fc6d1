#pragma once

#include "config/embedded_asset_table.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vokara {

/// Where a PerfectHashMap puts each key: the seed, the displacement pairs and,
/// for every entry index, the index of the key that belongs there.
struct PerfectHashLayout {
    std::uint64_t seed = 0;
    std::vector<PerfectHashMap::Displacement> displacements;
    std::vector<std::size_t> key_at_entry;
};

/// Finds a seed and displacement pairs under which every key lands on its own entry
/// of a table with exactly keys.size() entries (one pair per five keys, at least one).
/// The search is deterministic. No keys give an empty layout (no pairs, no entries).
/// Throws std::invalid_argument when a key repeats, std::runtime_error when no seed works.
PerfectHashLayout build_perfect_hash(std::span<const std::string_view> keys);

} // namespace vokara
