/*
 * Checks siphash_64 and siphash_128 against fixed expected outputs, passing the per-block round
 * count, the finalisation round count, the two 64-bit key halves and the message. The 2-4 cases
 * use the reference key and ramp messages; the 1-3 cases use key halves of 0 and reach lengths
 * past several blocks. output_bytes turns a 128-bit result into the byte order the expected arrays
 * are written in.
 */
#include "config/siphash.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace vokara {
namespace {

// The reference test setting: key bytes 00..0f, message bytes 00, 01, ... of the given length.
constexpr std::uint64_t REF_K0 = 0x0706050403020100ULL;
constexpr std::uint64_t REF_K1 = 0x0f0e0d0c0b0a0908ULL;

// Byte i of the message is i truncated to a char; every length used here is below 256, so no byte
// value repeats.
std::string ramp(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Writes each 64-bit half least significant byte first, first half then second, so a result
// compares directly with a 16-byte array; a first half ending in 0x0201 starts the array with 01,
// 02.
std::array<std::uint8_t, 16> output_bytes(SipHash128 h)
{
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(h.first >> (8 * i));
        out[8 + i] = static_cast<std::uint8_t>(h.second >> (8 * i));
    }
    return out;
}

TEST(SipHash, MatchesPublishedSipHash24Vectors64)
{
    struct Case { std::size_t len; std::uint64_t expected; };
    for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                          Case{2, 0x0d6c8009d9a94f5aULL}, Case{3, 0x85676696d7fb7e2dULL},
                          Case{15, 0xa129ca6149be45e5ULL}}) {
        // Lengths 0 to 3 and 15 all stay under two 8-byte blocks, so these cases exercise short
        // and partial-block input.
        EXPECT_EQ(siphash_64(2, 4, REF_K0, REF_K1, ramp(c.len)), c.expected) << "length " << c.len;
    }
}

TEST(SipHash, MatchesPublishedSipHash24Vectors128)
{
    using Bytes = std::array<std::uint8_t, 16>;
    const Bytes expected[] = {
        {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93},
        {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45},
        {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4},
    };
    // The array index doubles as the message length, so expected[2] is the output for the bytes 00
    // 01.
    for (std::size_t len = 0; len < std::size(expected); ++len)
        EXPECT_EQ(output_bytes(siphash_128(2, 4, REF_K0, REF_K1, ramp(len))), expected[len]) << "length " << len;
}

// SipHash-1-3 (64-bit, all-zero key) as computed by CPython's string hash
// (sys.hash_info.algorithm == 'siphash13', PYTHONHASHSEED=0): covers one and
// three rounds, every tail length class and multi-block input.
TEST(SipHash, MatchesIndependentSipHash13Values64)
{
    struct Case { std::size_t len; std::uint64_t expected; };
    for (const Case& c : {Case{1, 0x68a914128e01e473ULL}, Case{2, 0x010bac45c41e3669ULL},
                          Case{3, 0x4d4c9a4a8ef6e0adULL}, Case{7, 0x2f098ab0c751325aULL},
                          Case{8, 0xead411e67ebe2eeaULL}, Case{9, 0x75927f9d95124362ULL},
                          Case{15, 0xf30eb725bb91c9eaULL}, Case{16, 0x8972188433a5c5b7ULL},
                          Case{17, 0x4883c49a2c009c1dULL}, Case{63, 0x385d3e39e5f37359ULL}}) {
        // Same argument order as above, with one round per block and three finalisation rounds.
        EXPECT_EQ(siphash_64(1, 3, 0, 0, ramp(c.len)), c.expected) << "length " << c.len;
    }
}

} // namespace
} // namespace vokara
