#pragma once

#include "lib/icon_image.h"

#include <cstdint>

namespace vokara {

/// Colours as one 32-bit value whose bytes, lowest first, are red, green, blue, alpha.
inline constexpr std::uint32_t VOICE_ICON_COLOR = 0xFF4DB918; // 24, 185, 77, 255
inline constexpr std::uint32_t MUTED_ICON_COLOR = 0xFF3838D7; // 215, 56, 56, 255
inline constexpr std::uint32_t MUTED_BAR_COLOR = 0xFFFFFFFF;

inline constexpr std::uint32_t MICROPHONE_ICON_SIZE = 32;

/// A 32 x 32 microphone in `color` on a transparent ground; with `bar`, an opaque white
/// diagonal bar drawn over it.
IconImage paint_microphone_icon(std::uint32_t color, bool bar);

} // namespace vokara
