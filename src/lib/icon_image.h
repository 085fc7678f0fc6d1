#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vokara {

/// An owned RGBA image: four bytes per pixel (red, green, blue, straight alpha),
/// rows top to bottom, each row left to right.
struct IconImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const IconImage&, const IconImage&) = default;
};

/// A view of RGBA pixels that live in constant data; never copied until `copy()`.
struct IconImageRef {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    IconImage copy() const { return IconImage{{rgba.begin(), rgba.end()}, width, height}; }
};

} // namespace vokara
