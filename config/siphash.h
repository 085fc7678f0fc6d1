#pragma once

#include <cstdint>
#include <string_view>

namespace vokara {

/// A 128-bit SipHash result as its two 64-bit halves, in output order.
struct SipHash128 {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

/// SipHash-c-d, 64-bit output, keyed with the 64-bit halves (k0, k1).
std::uint64_t siphash_64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);

/// SipHash-c-d, 128-bit output, keyed with the 64-bit halves (k0, k1).
SipHash128 siphash_128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);

/// SipHash-1-3 with 128-bit output: the hash of the perfect-hash maps.
inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data)
{
    return siphash_128(1, 3, k0, k1, data);
}

} // namespace vokara
