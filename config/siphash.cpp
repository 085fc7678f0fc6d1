/*
 * Computes keyed SipHash with a configurable number of compression and finalisation rounds. absorb
 * sets up the four-word state from the key and feeds each 8-byte block through compress.
 * siphash_64 and siphash_128 then apply their own finalisation and fold the state into output
 * words.
 */
#include "config/siphash.h"

#include <bit>

namespace vokara {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
    void rounds(int n)
    {
        for (int i = 0; i < n; ++i) round();
    }
    void compress(std::uint64_t m, int c_rounds)
    {
        v3 ^= m;
        rounds(c_rounds);
        v0 ^= m;
    }
    std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Little-endian word from up to eight bytes, independent of the host's byte order.
std::uint64_t load_le(const unsigned char* p, std::size_t n)
{
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
}

// Initialises and absorbs the whole message, leaving the state ready for finalisation.
SipState absorb(int c_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data, bool wide)
{
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // The 128-bit variant changes v1 before any data is absorbed.
    if (wide) s.v1 ^= 0xee;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t len = data.size();
    // Example: 13 bytes give whole = 8, so one full block is compressed, then a last block holding
    // five bytes and 13 in its top byte; empty input gives a single block holding only the length.
    const std::size_t whole = len - len % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8), c_rounds);
    // The last block carries the message length (mod 256) in its top byte.
    s.compress(load_le(p + whole, len - whole) | (std::uint64_t{len & 0xff} << 56), c_rounds);
    return s;
}

} // namespace

std::uint64_t siphash_64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data)
{
    SipState s = absorb(c_rounds, k0, k1, data, false);
    // This finalisation marker is for the 64-bit output; the 128-bit form uses 0xee instead.
    s.v2 ^= 0xff;
    s.rounds(d_rounds);
    return s.fold();
}

SipHash128 siphash_128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data)
{
    SipState s = absorb(c_rounds, k0, k1, data, true);
    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    SipHash128 out;
    out.first = s.fold();
    // A further d rounds after changing v1 produce the second half from the same state.
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    out.second = s.fold();
    return out;
}

} // namespace vokara
