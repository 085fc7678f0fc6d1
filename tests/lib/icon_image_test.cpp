/*
 * Checks that copying an IconImageRef gives an IconImage with its own pixel buffer. Changing the
 * copy must leave the static source bytes untouched.
 */
#include "lib/icon_image.h"

#include <array>

#include <gtest/gtest.h>

namespace vokara {
namespace {

TEST(IconImageRef, CopyOwnsItsBytes)
{
    static constexpr std::array<std::uint8_t, 8> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    const IconImageRef ref{pixels, 2, 1};
    IconImage copy = ref.copy();
    copy.rgba[0] = 9;
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(copy.width, 2u);
    EXPECT_EQ(copy.rgba.size(), 8u);
}

} // namespace
} // namespace vokara
