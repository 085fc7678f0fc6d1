#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokara::lol {

/// Executable names that count as the game client, in lower case and in the order they are tried.
inline constexpr std::array<std::string_view, 3> LOL_CLIENT_PROCESS_NAMES{
    "leagueclient.exe",
    "leagueclientux.exe",
    "league of legends.exe",
};

/// How long the `tasklist` fallback may run before it is killed and counted as unavailable.
inline constexpr std::chrono::milliseconds TASKLIST_TIME_LIMIT{5000};

/// Answer of `detect_lol_client`.
struct LolClientStatus {
    bool running = false;
};

/// Compact JSON form: {"running":true} or {"running":false}.
std::string write_lol_client_status(const LolClientStatus& status);

/// Runs the process check over LOL_CLIENT_PROCESS_NAMES. Never fails.
LolClientStatus detect_lol_client();

/// True when one needle (expected in lower case) occurs in a lower-cased running process name
/// or, failing that, in the lower-cased output of the system's `tasklist`.
bool is_any_process_running(std::span<const std::string_view> needles);

/// Names of the running processes, listed afresh. On Linux each process contributes the file
/// name of /proc/<pid>/exe and the file name of its argv[0] (the latter also covers programs
/// run under a loader, whose exe is the loader). A listing that fails yields an empty list.
std::vector<std::string> list_process_names();

/// Output of `tasklist /fo csv /nh`, run from the system's own folder with TASKLIST_TIME_LIMIT.
/// Empty when there is no such program on this system, it cannot be started, or it overran.
std::optional<std::string> run_tasklist();

/// `text` decoded as UTF-8 (invalid sequences become U+FFFD), then ASCII A-Z lower-cased.
std::string lowered_for_match(std::string_view text);

/// True when `haystack`, treated as by `lowered_for_match`, contains one of the needles.
bool contains_any_needle(std::string_view haystack, std::span<const std::string_view> needles);

/// The decision of `is_any_process_running` over given inputs: the names first, then the
/// fallback's output, which is produced only when no name matched.
template <typename Fallback>
bool names_or_fallback_match(const std::vector<std::string>& names,
                             std::span<const std::string_view> needles, Fallback&& fallback) {
    for (const auto& name : names) {
        if (contains_any_needle(name, needles)) return true;
    }
    const std::optional<std::string> output = fallback();
    return output && contains_any_needle(*output, needles);
}

}  // namespace vokara::lol
