#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vokara::lol {

/// `bytes` as valid UTF-8: every invalid sequence (maximal invalid subpart) becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

/// `text` without leading and trailing characters of the Unicode White_Space property.
/// Trimming stops at the first byte sequence that is not valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace vokara::lol
