/*
 * Unit tests for detecting the game client by process name: the case-folding substring search over
 * names, the lowering that folds only ASCII and replaces invalid UTF-8, the order in which the
 * name list and a tasklist fallback are consulted, the compact status JSON, and the listing of
 * real process names. The parameterized cases carry a label, and both PrintTo and the name
 * generator use it as the test's name.
 */
#include "game_detection/lol/process_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vokara::lol {
namespace {

// One name to search. `expected` says whether contains_any_needle must find any of the client
// names in it.
struct NameCase {
    const char* label;
    std::string name;
    bool expected;
};

// gtest finds this overload by argument-dependent lookup, so a failing case is shown by its label
// rather than by the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ProcessNameMatch : public testing::TestWithParam<NameCase> {};

TEST_P(ProcessNameMatch, LowerCasesAsciiAndSearchesAnywhere) {
    // The cases show that a match needs a whole needle with its ".exe" and spaces.
    // "LeagueClientUxRender.exe" fails because the extension does not follow directly. A non-ASCII
    // capital is not folded, so that name fails. Invalid bytes around an otherwise exact name
    // still match, because their replacements stay outside the needle.
    EXPECT_EQ(contains_any_needle(GetParam().name, LOL_CLIENT_PROCESS_NAMES), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessNameMatch,
    testing::Values(
        NameCase{"client", "LeagueClient.exe", true},
        NameCase{"ux_upper", "LEAGUECLIENTUX.EXE", true},
        NameCase{"game_with_spaces", "League of Legends.exe", true},
        NameCase{"prefix", "old-LeagueClient.exe", true},
        NameCase{"suffix", "LeagueClient.exe.bak", true},
        NameCase{"letters_inserted_before_exe", "LeagueClientUxRender.exe", false},
        NameCase{"missing_extension", "LeagueClient", false},
        NameCase{"underscores", "League_of_Legends.exe", false},
        NameCase{"non_ascii_capital_not_folded", "LEAGUECLİENT.EXE", false},
        NameCase{"invalid_utf8_around_name", "\xff" "leagueclient.exe\xc3", true},
        NameCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProcessNameMatch, LowerCasingTouchesOnlyAsciiAndReplacesInvalidUtf8) {
    // The first expectation shows that a valid two-byte sequence passes through untouched while
    // the ASCII letters around it are lowered.
    EXPECT_EQ(lowered_for_match("AbC\xC3\x89Z"), "abc\xC3\x89z");  // É stays
    // A lone invalid byte and a truncated sequence each become one replacement character (EF BF
    // BD), and the Z between them is still lowered.
    EXPECT_EQ(lowered_for_match("a\xffZ\xe2\x82"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
    // An encoded surrogate is not accepted as a sequence, so each of its three bytes is replaced
    // on its own.
    EXPECT_EQ(lowered_for_match("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(ProcessCheckOrder, FallbackRunsOnlyWhenNoNameMatches) {
    int fallback_runs = 0;
    // Each call builds a fallback that counts its runs in the shared counter and returns the fixed
    // output, so the test can tell whether names_or_fallback_match consulted it.
    const auto fallback = [&](std::optional<std::string> output) {
        return [&fallback_runs, output] {
            ++fallback_runs;
            return output;
        };
    };
    const std::vector<std::string> matching{"bash", "LeagueClientUx.exe"};
    const std::vector<std::string> other{"bash", "sleep"};

    EXPECT_TRUE(names_or_fallback_match(matching, LOL_CLIENT_PROCESS_NAMES, fallback("")));
    EXPECT_EQ(fallback_runs, 0);

    // Text in tasklist CSV form: quoted fields and CRLF line ends. The game's name appears in
    // capitals in the second row's first field, and must still match after lowering.
    const std::string csv =
        "\"System\",\"4\",\"Services\",\"0\",\"1,024 K\"\r\n"
        "\"LEAGUE OF LEGENDS.EXE\",\"9000\",\"Console\",\"1\",\"900,000 K\"\r\n";
    EXPECT_TRUE(names_or_fallback_match(other, LOL_CLIENT_PROCESS_NAMES, fallback(csv)));
    EXPECT_FALSE(names_or_fallback_match(other, LOL_CLIENT_PROCESS_NAMES, fallback("\"svchost.exe\",\"1\"\r\n")));
    EXPECT_FALSE(names_or_fallback_match(other, LOL_CLIENT_PROCESS_NAMES, fallback(std::nullopt)));
    // An empty name list also goes to the fallback. That run is the fourth one counted below.
    EXPECT_FALSE(names_or_fallback_match({}, LOL_CLIENT_PROCESS_NAMES, fallback(std::nullopt)));
    // The first call never ran the fallback because a name matched. Each of the four later calls
    // had no matching name and ran it once.
    EXPECT_EQ(fallback_runs, 4);
}

TEST(ProcessCheckOrder, StatusIsWrittenCompactly) {
    EXPECT_EQ(write_lol_client_status({true}), R"({"running":true})");
    EXPECT_EQ(write_lol_client_status({false}), R"({"running":false})");
}

TEST(ProcessListing, SeesThisProcessByItsFullName) {
    const std::vector<std::string> names = list_process_names();
    // The test binary must appear under its whole name, so the listing gives names that a full
    // needle can be found in.
    EXPECT_NE(std::find(names.begin(), names.end(), "vokara_tests"), names.end());
}

}  // namespace
}  // namespace vokara::lol
