/*
 * Serves the embedded web client from constant generated tables. A path is found through a
 * perfect-hash lookup, and its stored Brotli stream is decoded into a fresh buffer on every
 * request. The same lookup gives each page its own CSP script hashes, which are appended after the
 * global ones.
 */
#include "config/embedded_asset_table.h"

#include "config/siphash.h"

#include <utility>

#include <brotli/decode.h>

namespace vokara {

const PerfectHashMap::Entry* PerfectHashMap::find(std::string_view key) const
{
    // An empty table returns null before hashing, which also keeps both modulo operations below
    // from dividing by zero.
    if (entry_count == 0 || displacement_count == 0) return nullptr;
    const SipHash128 h = siphash13_128(0, seed, key);
    const auto selector = static_cast<std::uint32_t>(h.first >> 32);
    const auto mixer1 = static_cast<std::uint32_t>(h.first);
    const auto mixer2 = static_cast<std::uint32_t>(h.second);
    const Displacement& d = displacements[selector % displacement_count];
    // Wrapping 32-bit arithmetic, as the generator computed it.
    const std::uint32_t slot = d.d2 + mixer1 * d.d1 + mixer2;
    const Entry& candidate = entries[slot % entry_count];
    // A perfect hash sends every key, unknown ones included, to some slot, so the stored key must
    // still be compared.
    return candidate.key == key ? &candidate : nullptr;
}

EmbeddedAssetTable::EmbeddedAssetTable(PerfectHashMap by_path, std::vector<ScriptHash> global_script_hashes,
                                       PerfectHashMap page_hashes)
    : by_path_(by_path), global_script_hashes_(std::move(global_script_hashes)), page_hashes_(page_hashes)
{
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const
{
    const PerfectHashMap::Entry* entry = by_path_.find(path);
    if (!entry) return std::nullopt;

    // Decode into exactly the recorded size: a stream that wants more room, ends early,
    // is cut short or carries bytes after its end is not the file, and yields nothing.
    std::vector<std::uint8_t> out(entry->decoded_size);
    // A failed decoder allocation also yields nothing.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::size_t avail_in = entry->value.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(entry->value.data());
    std::uint8_t spare = 0;
    std::size_t avail_out = out.size();
    // Gives an empty file a valid output pointer.
    std::uint8_t* next_out = out.empty() ? &spare : out.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const bool more_output = BrotliDecoderHasMoreOutput(state) == BROTLI_TRUE;
    BrotliDecoderDestroyInstance(state);
    // The only accepted outcome is success with all input consumed, the buffer filled exactly and
    // nothing left pending. A stream that decodes to more or fewer bytes than decoded_size yields
    // nothing.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0 || more_output)
        return std::nullopt;
    return out;
}

std::vector<std::string_view> EmbeddedAssetTable::paths() const
{
    std::vector<std::string_view> out;
    out.reserve(by_path_.entry_count);
    for (std::size_t i = 0; i < by_path_.entry_count; ++i) out.push_back(by_path_.entries[i].key);
    return out;
}

std::vector<ScriptHash> EmbeddedAssetTable::csp_hashes(std::string_view page_path) const
{
    std::vector<ScriptHash> out = global_script_hashes_;
    // A page's own hashes are stored as space-separated script sources.
    if (const PerfectHashMap::Entry* entry = page_hashes_.find(page_path)) {
        std::string_view rest = entry->value;
        while (!rest.empty()) {
            const std::size_t space = rest.find(' ');
            const std::string_view item = rest.substr(0, space);
            // Empty items from repeated or trailing spaces are skipped, so "a  b " gives two
            // hashes.
            if (!item.empty()) out.push_back(ScriptHash{ScriptHash::Kind::Script, item});
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
    return out;
}

} // namespace vokara
