#pragma once

#include <cstdint>
#include <string_view>

namespace vokara {

/// What the tray icon shows.
enum class TrayIconMode : std::uint8_t {
    Default = 0, ///< the application's default icon
    Voice = 1,   ///< a green microphone
    Muted = 2,   ///< a red microphone with a white bar
};

/// "voice" and "muted" (exactly, case counts) give their modes; every other text is Default.
TrayIconMode tray_icon_mode_from_wire(std::string_view text);

/// "default", "voice" or "muted".
std::string_view tray_icon_mode_wire_text(TrayIconMode mode);

} // namespace vokara
