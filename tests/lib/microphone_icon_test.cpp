/*
 * Checks the painted microphone icon pixel by pixel. Two helpers index and count RGBA pixels in a
 * 32 x 32 image. The voice test pins the glyph's exact pixel count and its row edges. The muted
 * test pins the white bar and how it lies over the red glyph.
 */
#include "lib/microphone_icon.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace vokara {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba pixel(const IconImage& image, int x, int y)
{
    // Rows are 32 pixels of 4 bytes each, so they are 128 bytes apart. Pixel (15, 3) therefore
    // starts at 128*3 + 4*15 = 444; this only holds for a 32-wide image.
    const std::size_t at = std::size_t(128 * y + 4 * x);
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

int count(const IconImage& image, const Rgba& colour)
{
    int n = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) n += pixel(image, x, y) == colour;
    return n;
}

constexpr Rgba GREEN{24, 185, 77, 255};
constexpr Rgba RED{215, 56, 56, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr Rgba CLEAR{0, 0, 0, 0};

TEST(MicrophoneIcon, VoiceIsTheGlyphInGreenOnTransparent)
{
    const IconImage icon = paint_microphone_icon(VOICE_ICON_COLOR, false);
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The glyph has 353 pixels, and the other 1024 - 353 must be fully transparent, so no pixel
    // may hold an in-between shade.
    EXPECT_EQ(count(icon, GREEN), 353);
    EXPECT_EQ(count(icon, CLEAR), 1024 - 353);
    // Row ends of the table, including the odd left step between rows 9 and 10.
    EXPECT_EQ(pixel(icon, 15, 3), GREEN);
    EXPECT_EQ(pixel(icon, 14, 3), CLEAR);
    EXPECT_EQ(pixel(icon, 10, 9), GREEN);
    EXPECT_EQ(pixel(icon, 9, 9), CLEAR);
    EXPECT_EQ(pixel(icon, 9, 10), GREEN);
    EXPECT_EQ(pixel(icon, 22, 15), GREEN);
    EXPECT_EQ(pixel(icon, 23, 15), CLEAR);
    EXPECT_EQ(pixel(icon, 10, 22), CLEAR); // gap between arm and stem
    EXPECT_EQ(pixel(icon, 23, 29), GREEN);
    EXPECT_EQ(pixel(icon, 8, 30), CLEAR);
}

TEST(MicrophoneIcon, MutedIsRedWithAWhiteBarOnTop)
{
    const IconImage icon = paint_microphone_icon(MUTED_ICON_COLOR, true);
    EXPECT_EQ(count(icon, WHITE), 120);
    EXPECT_EQ(pixel(icon, 15, 3), RED);
    EXPECT_EQ(pixel(icon, 28, 3), WHITE);
    EXPECT_EQ(pixel(icon, 5, 26), WHITE);
    EXPECT_EQ(pixel(icon, 5, 30), WHITE);
    EXPECT_EQ(pixel(icon, 5, 25), CLEAR);
    EXPECT_EQ(pixel(icon, 4, 30), CLEAR);
    EXPECT_EQ(pixel(icon, 28, 8), CLEAR);
    // Every glyph pixel is red or covered by the bar: 353 = red + glyph pixels under it.
    const IconImage plain = paint_microphone_icon(MUTED_ICON_COLOR, false);
    // Counts the glyph pixels the bar paints over. Red plus covered must then give back the 353
    // glyph pixels. The clear count shrinks only by the bar's white pixels that fell outside the
    // glyph.
    int covered = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) covered += pixel(plain, x, y) == RED && pixel(icon, x, y) == WHITE;
    EXPECT_EQ(count(icon, RED) + covered, 353);
    EXPECT_EQ(count(icon, CLEAR), 1024 - 353 - (120 - covered));
}

} // namespace
} // namespace vokara
