#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokara {

/// A read-only perfect-hash map over constant data (SipHash-1-3 keyed with (0, seed)).
/// A key's entry is entries[(d2 + m1 * d1 + m2) % entry_count] (wrapping 32-bit sums), where
/// (d1, d2) = displacements[selector % displacement_count] and selector, m1 are the upper and
/// lower 32 bits of the hash's first half and m2 the lower 32 bits of its second half.
struct PerfectHashMap {
    struct Entry {
        std::string_view key;
        std::string_view value;        // by_path: the stored Brotli stream; page hashes: space-separated sources
        std::size_t decoded_size = 0;  // by_path: length of the decoded file
    };
    struct Displacement {
        std::uint32_t d1;
        std::uint32_t d2;
    };

    std::uint64_t seed = 0;
    const Displacement* displacements = nullptr;
    std::size_t displacement_count = 0;
    const Entry* entries = nullptr;
    std::size_t entry_count = 0;

    /// The entry stored under exactly `key` (byte for byte), or null. An empty map hashes nothing.
    const Entry* find(std::string_view key) const;
};

/// A content-security-policy hash source, e.g. 'sha256-...'.
struct ScriptHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;
};

/// The embedded web client: request path -> one Brotli stream per file.
/// A small descriptor over constant data; copying it copies no asset bytes.
class EmbeddedAssetTable {
public:
    EmbeddedAssetTable() = default;
    EmbeddedAssetTable(PerfectHashMap by_path, std::vector<ScriptHash> global_script_hashes, PerfectHashMap page_hashes);

    /// The decoded bytes of the file at `path` (which starts with "/"), newly made;
    /// nothing when the path is unknown or its stream does not decode to the recorded size.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

    /// All request paths, in table order.
    std::vector<std::string_view> paths() const;

    /// The global script hashes plus the page's own (none in this program).
    std::vector<ScriptHash> csp_hashes(std::string_view page_path) const;

    const PerfectHashMap& by_path() const { return by_path_; }

private:
    PerfectHashMap by_path_;
    std::vector<ScriptHash> global_script_hashes_;
    PerfectHashMap page_hashes_;
};

/// The table generated from the web build (defined in generated source).
EmbeddedAssetTable make_embedded_asset_table();

} // namespace vokara
