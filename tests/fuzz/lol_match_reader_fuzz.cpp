// Fuzzes the live-data body reader and the record writer: any body must give either the
// invalid-JSON error or a record whose written form is valid JSON and self-consistent; a
// body that holds a NUL byte is never one JSON text, and one that is (with no byte order
// mark, which the parser alone would skip) is always read.
#include "game_detection/lol/match_reader.h"
#include "game_detection/lol/utf8_text.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

using namespace vokara::lol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    auto result = read_lol_match_body(body);
    const bool has_nul = body.find('\0') != std::string_view::npos;
    if (has_nul && !std::holds_alternative<std::string>(result)) std::abort();
    // accept() takes a NUL for the end of the text, so only a NUL-free body is judged by it.
    if (!has_nul && !body.starts_with("\xEF\xBB\xBF") && nlohmann::json::accept(body) &&
        !std::holds_alternative<LolMatchDetection>(
            read_lol_match_body(body, std::numeric_limits<std::size_t>::max()))) {
        std::abort();
    }
    if (const auto* error = std::get_if<std::string>(&result)) {
        if (*error != LOL_ERROR_INVALID_JSON) std::abort();
    } else {
        const auto& detection = std::get<LolMatchDetection>(result);
        if (detection.teammatesDetected != !detection.teammates.empty()) std::abort();
        if (!detection.matchDetected && !(detection == LolMatchDetection{})) std::abort();
        for (const auto& mate : detection.teammates) {
            if (mate.playerName.empty() || mate.playerId.empty()) std::abort();
        }
        if (detection.localPlayer && (detection.localPlayer->playerName.empty() || detection.localPlayer->playerId.empty())) {
            std::abort();
        }
        const auto written = nlohmann::json::parse(write_lol_match_detection(detection), nullptr, false);
        if (!written.is_object() || written.size() != 6) std::abort();
    }

    // The UTF-8 helpers on raw bytes: the repaired text is valid (a strict dump would throw
    // otherwise) and trimming yields a part of the input.
    const std::string repaired = to_valid_utf8(body);
    (void)nlohmann::json(repaired).dump();
    const std::string_view trimmed = trim_unicode_white_space(body);
    if (trimmed.size() > body.size() || (!trimmed.empty() && body.find(trimmed) == std::string_view::npos)) {
        std::abort();
    }
    return 0;
}
