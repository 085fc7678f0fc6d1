/*
 * Converts tray icon modes to and from their wire texts, and each mode survives the round trip.
 */
#include "lib/tray_icon_mode.h"

namespace vokara {

TrayIconMode tray_icon_mode_from_wire(std::string_view text)
{
    if (text == "voice") return TrayIconMode::Voice;
    if (text == "muted") return TrayIconMode::Muted;
    // Anything else, including "default", "Voice" or an empty text, falls back to Default.
    return TrayIconMode::Default;
}

std::string_view tray_icon_mode_wire_text(TrayIconMode mode)
{
    switch (mode) {
    case TrayIconMode::Voice: return "voice";
    case TrayIconMode::Muted: return "muted";
    case TrayIconMode::Default: break;
    }
    return "default";
}

} // namespace vokara
