#pragma once

#include <string_view>

namespace vokara {

/// What a page asks the web engine to allow, as far as the host tells features apart.
enum class PageFeature { Microphone, Camera, MicrophoneAndCamera, Screen, ScreenAndAudio, Other };

/// Whether a page of `origin` (the requesting origin as URL text, e.g. "vokara://localhost")
/// is granted `feature`: microphone, camera and screen capture to the application's own
/// origin only, every other feature to nobody.
bool page_permission_granted(std::string_view origin, PageFeature feature);

} // namespace vokara
