#include "lib/microphone_icon.h"

#include <array>

namespace vokara {
namespace {

struct Span {
    std::uint8_t y_first, y_last, x_first, x_last;
};

// The filled pixels of the microphone (capsule, arms, stem and base), row ranges with
// inclusive x ranges; 353 pixels in all.
constexpr std::array<Span, 12> MICROPHONE_GLYPH{{
    {3, 3, 15, 17},
    {4, 4, 13, 19},
    {5, 5, 12, 20},
    {6, 7, 11, 21},
    {8, 9, 10, 22},
    {10, 15, 9, 22},
    {16, 19, 7, 24},
    {20, 24, 7, 9},
    {20, 24, 13, 18},
    {20, 24, 22, 24},
    {25, 25, 13, 18},
    {26, 29, 8, 23},
}};

void put(std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y, std::uint32_t color)
{
    const std::size_t at = (std::size_t{y} * MICROPHONE_ICON_SIZE + x) * 4;
    rgba[at + 0] = static_cast<std::uint8_t>(color);
    rgba[at + 1] = static_cast<std::uint8_t>(color >> 8);
    rgba[at + 2] = static_cast<std::uint8_t>(color >> 16);
    rgba[at + 3] = static_cast<std::uint8_t>(color >> 24);
}

} // namespace

IconImage paint_microphone_icon(std::uint32_t color, bool bar)
{
    IconImage image;
    image.width = MICROPHONE_ICON_SIZE;
    image.height = MICROPHONE_ICON_SIZE;
    image.rgba.assign(std::size_t{MICROPHONE_ICON_SIZE} * MICROPHONE_ICON_SIZE * 4, 0);

    for (const Span& span : MICROPHONE_GLYPH)
        for (std::uint32_t y = span.y_first; y <= span.y_last; ++y)
            for (std::uint32_t x = span.x_first; x <= span.x_last; ++x) put(image.rgba, x, y, color);

    if (bar) {
        // Five diagonals, 5 <= x <= 28 and 31 <= x + y <= 35, drawn after the glyph so
        // the bar covers it where they meet.
        for (std::uint32_t x = 5; x <= 28; ++x)
            for (std::uint32_t y = 31 - x; y <= 35 - x; ++y) put(image.rgba, x, y, MUTED_BAR_COLOR);
    }
    return image;
}

} // namespace vokara
