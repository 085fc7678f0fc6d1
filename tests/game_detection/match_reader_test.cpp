/*
 * Checks how a live-data body becomes the written match record, first through the helpers the
 * reader builds on and then through whole bodies. usable_text, read_player_ref and read_player_id,
 * read_game_id and find_named_player are each tested alone on parsed JSON. The whole-document
 * cases go through answer_for, which runs read_lol_match_body and writes either the record or the
 * error text, so one string comparison covers both outcomes. Fixture bodies are read from disk and
 * compared with the answers in live_data_fixtures.h, and the writers and the hosts that
 * detect_lol_match refuses are checked last.
 */
#include "game_detection/lol/match_reader.h"

#include "game_detection/live_data_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

namespace vokara::lol {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// The record that a default LolMatchDetection writes, with all six members in their fixed order;
// bodies without a non-empty allPlayers array also produce it, so they count as no match rather
// than as an error.
constexpr std::string_view EMPTY_ANSWER =
    R"({"matchDetected":false,"teammatesDetected":false,"matchId":null,"participantIds":[],"localPlayer":null,"teammates":[]})";

// Folds both outcomes of read_lol_match_body into one string: an error is prefixed with "error: "
// and a success is written by write_lol_match_detection, so each case states a single expected
// text.
std::string answer_for(std::string_view body) {
    auto result = read_lol_match_body(body);
    if (auto* error = std::get_if<std::string>(&result)) return "error: " + *error;
    return write_lol_match_detection(std::get<LolMatchDetection>(result));
}

// ---- usable_text -------------------------------------------------------------------------

struct TextCase {
    // One value for usable_text and the text it should give; nothing marks a value that must be
    // refused.
    const char* name;
    // Any JSON type, so that numbers, booleans, null and arrays can be checked to be rejected.
    json value;
    std::optional<std::string> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class UsableText : public testing::TestWithParam<TextCase> {};

// usable_text trims Unicode white space at both ends, not just ASCII, so a no-break space, an
// ideographic space or U+0085 is cut while a zero-width space is not. Inner spaces stay, and a
// non-string or a value that trims to nothing gives no text. Trimming stops at an invalid UTF-8
// byte, so " \xff " gives the bare byte.
TEST_P(UsableText, TrimsUnicodeWhiteSpaceAndRejectsBlankOrNonStrings) {
    EXPECT_EQ(usable_text(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsableText,
    testing::Values(
        TextCase{"plain", "Ahri", "Ahri"},
        TextCase{"ascii_padding", " \t\r\n\v\fAhri Main \n", "Ahri Main"},
        TextCase{"non_ascii_spaces", "\u00a0\u3000\u2003Ahri\u202f\u0085", "Ahri"},
        TextCase{"inner_space_kept", "  a  b  ", "a  b"},
        TextCase{"zero_width_space_is_not_white_space", "\u200bx", "\u200bx"},
        TextCase{"only_white_space", " \u00a0\u3000\t ", std::nullopt},
        TextCase{"empty", "", std::nullopt},
        TextCase{"number", 42, std::nullopt},
        TextCase{"boolean", true, std::nullopt},
        TextCase{"null", nullptr, std::nullopt},
        TextCase{"array", json::array({"x"}), std::nullopt},
        TextCase{"invalid_utf8_stops_trimming", std::string(" \xff "), std::string("\xff")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- read_player_ref / read_player_id ----------------------------------------------------

struct PlayerCase {
    const char* name;
    // JSON text of one player object, parsed inside the test.
    const char* player;
    std::optional<std::string> expected_name;  // name of the ref, when a ref is expected
    // The id read_player_id should return, whether or not a ref is expected.
    std::optional<std::string> expected_id;
};

void PrintTo(const PlayerCase& c, std::ostream* os) { *os << c.name; }

class PlayerReaders : public testing::TestWithParam<PlayerCase> {};

TEST_P(PlayerReaders, PickNameAndIdByPriority) {
    const json player = json::parse(GetParam().player);
    // The id is checked on its own, since a player can have an id and still have no ref.
    EXPECT_EQ(read_player_id(player), GetParam().expected_id);
    const auto ref = read_player_ref(player);
    // A ref needs both a name and an id: a summonerName-only player has a name but no id, a
    // puuid-only player has an id but no name, and both give no ref.
    if (GetParam().expected_name && GetParam().expected_id) {
        ASSERT_TRUE(ref.has_value());
        EXPECT_EQ(ref->playerName, *GetParam().expected_name);
        EXPECT_EQ(ref->playerId, *GetParam().expected_id);
    } else {
        EXPECT_FALSE(ref.has_value());
    }
}

// The cases show the order: the name prefers riotId, then riotIdGameName over summonerName, with
// displayName taken when it is the only one. The id prefers a text puuid over riotId, a summonerId
// text serves when puuid and the riot names are blank, and otherwise riotId, riotIdGameName or
// displayName is reused, never summonerName. Each member is trimmed and skipped when blank or not
// a string, so a numeric puuid or summonerId leaves riotId as the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerReaders,
    testing::Values(
        PlayerCase{"all_members", R"({"riotId":"R#1","riotIdGameName":"G","summonerName":"S","displayName":"D","puuid":"P","summonerId":"SI"})", "R#1", "P"},
        PlayerCase{"blank_first_choices_fall_through", R"({"riotId":" ","riotIdGameName":"\t","summonerName":"S","puuid":"","summonerId":" SI "})", "S", "SI"},
        PlayerCase{"riot_id_serves_as_id", R"({"riotId":" R#1 "})", "R#1", "R#1"},
        PlayerCase{"game_name_serves_as_id", R"({"summonerName":"S","riotIdGameName":"G"})", "G", "G"},
        PlayerCase{"display_name_last_choice", R"({"displayName":"D"})", "D", "D"},
        PlayerCase{"summoner_name_is_never_an_id", R"({"summonerName":"S"})", std::nullopt, std::nullopt},
        PlayerCase{"numeric_summoner_id_does_not_count", R"({"riotId":"R","puuid":7,"summonerId":12345})", "R", "R"},
        PlayerCase{"id_without_name", R"({"puuid":"P"})", std::nullopt, "P"},
        PlayerCase{"only_white_space", R"({"riotId":"  ","puuid":"\u3000","displayName":"\u00a0"})", std::nullopt, std::nullopt},
        PlayerCase{"not_an_object", R"(["riotId","R"])", std::nullopt, std::nullopt},
        PlayerCase{"member_names_are_case_sensitive", R"({"RiotId":"R","PUUID":"P"})", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- read_game_id ------------------------------------------------------------------------

struct GameIdCase {
    const char* name;
    // JSON text of the gameStats value; the not_an_object case passes a bare string.
    const char* game_stats;
    std::optional<std::string> expected;
};

void PrintTo(const GameIdCase& c, std::ostream* os) { *os << c.name; }

class GameId : public testing::TestWithParam<GameIdCase> {};

// read_game_id takes gameStats by pointer, so an absent gameStats can be passed as null.
TEST_P(GameId, TakesFirstUsableTextOrSigned64BitInteger) {
    const json stats = json::parse(GetParam().game_stats);
    EXPECT_EQ(read_game_id(&stats), GetParam().expected);
}

// Candidates are tried in the fixed order gameId, matchId, gameID, whatever order the members
// appear in, and the first usable one wins: a text that trims to something, or an integer within
// the signed 64-bit range. 9223372036854775808 is one past that range and falls through to
// matchId; 1.5 and 1e3 are floats to the JSON parser, so neither counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameId,
    testing::Values(
        GameIdCase{"padded_string", R"({"gameId":" 4711 "})", "4711"},
        GameIdCase{"integer", R"({"gameId":4711})", "4711"},
        GameIdCase{"negative_integer", R"({"gameId":-12})", "-12"},
        GameIdCase{"largest_int64", R"({"gameId":9223372036854775807})", "9223372036854775807"},
        GameIdCase{"smallest_int64", R"({"gameId":-9223372036854775808})", "-9223372036854775808"},
        GameIdCase{"above_int64_falls_to_match_id", R"({"gameId":9223372036854775808,"matchId":"m-1"})", "m-1"},
        GameIdCase{"below_int64_falls_through", R"({"gameId":-9223372036854775809,"gameID":3})", "3"},
        GameIdCase{"fraction_falls_to_game_ID", R"({"gameId":1.5,"gameID":77})", "77"},
        GameIdCase{"exponent_is_not_an_integer", R"({"gameId":1e3})", std::nullopt},
        GameIdCase{"blank_and_other_types_fall_through", R"({"gameId":"  ","matchId":true,"gameID":" G "})", "G"},
        GameIdCase{"key_order_wins_over_member_order", R"({"gameID":"third","matchId":"second"})", "second"},
        GameIdCase{"nothing_usable", R"({"gameId":null,"matchId":[],"gameID":{}})", std::nullopt},
        GameIdCase{"not_an_object", R"("4711")", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A null gameStats pointer gives no id rather than failing.
TEST(GameId, AbsentStatsGiveNothing) { EXPECT_EQ(read_game_id(nullptr), std::nullopt); }

// ---- find_named_player -------------------------------------------------------------------

struct NamedCase {
    const char* name;
    // Text of the allPlayers array, which may hold non-objects or not be an array at all.
    const char* players;
    const char* active_player;
    // Index of the matched player in that array, counting every element.
    std::optional<std::size_t> expected;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedPlayer : public testing::TestWithParam<NamedCase> {};

// find_named_player looks for the strongest name shared with activePlayer across all players
// rather than the first player sharing any name: in riot_id_beats_an_earlier_summoner_name, player
// 0 shares only the summoner name "Me" while player 1 shares the riotId "Me#BR1", so 1 wins. Among
// equally strong matches, the lowest index wins.
TEST_P(NamedPlayer, MatchesActivePlayerByStrongestNameFirst) {
    const json players = json::parse(GetParam().players);
    const json active = json::parse(GetParam().active_player);
    EXPECT_EQ(find_named_player(players, &active), GetParam().expected);
}

// The rules shown: names are trimmed and case-sensitive; riotId matches riotId; a game name plus a
// non-blank tag line matches "name#tag" even when activePlayer's own riotId is stale; and a
// summoner name matches a player's summoner name or riotId, but not a game or display name. A text
// error member means a spectator and nobody is named, while an error of another type is ignored.
// Elements that are not objects are skipped but still counted in the index.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedPlayer,
    testing::Values(
        NamedCase{"riot_id", R"([{"riotId":"A#1"},{"riotId":"Me#1"}])", R"({"riotId":"Me#1"})", 1},
        NamedCase{"trimmed_on_both_sides", R"([{"riotId":" Me#1\u00a0"}])", R"({"riotId":"\tMe#1 "})", 0},
        NamedCase{"game_name_and_tag_line", R"([{"riotId":"Me#BR2"},{"riotId":"Me#BR1"}])",
                  R"({"riotIdGameName":" Me ","riotIdTagLine":"BR1 "})", 1},
        NamedCase{"game_name_without_tag_line_is_not_enough", R"([{"riotId":"Me"},{"riotIdGameName":"Me"}])",
                  R"({"riotIdGameName":"Me","riotIdTagLine":" "})", std::nullopt},
        NamedCase{"stale_riot_id_falls_to_game_name", R"([{"riotId":"Me#BR1"}])",
                  R"({"riotId":"Old#1","riotIdGameName":"Me","riotIdTagLine":"BR1"})", 0},
        NamedCase{"summoner_name_with_summoner_name", R"([{"summonerName":"Raposa"},{"summonerName":"Lobo "}])",
                  R"({"summonerName":"Lobo"})", 1},
        NamedCase{"summoner_name_with_riot_id", R"([{"riotId":"X#1","summonerName":"X"},{"riotId":"Me#BR1","summonerName":"Me"}])",
                  R"({"summonerName":"Me#BR1"})", 1},
        NamedCase{"riot_id_beats_an_earlier_summoner_name",
                  R"([{"riotId":"Me#EUW","summonerName":"Me"},{"riotId":"Me#BR1","summonerName":"Me"}])",
                  R"({"riotId":"Me#BR1","summonerName":"Me"})", 1},
        NamedCase{"first_of_equal_names", R"([{"riotId":"Me#1"},{"riotId":"Me#1"}])", R"({"riotId":"Me#1"})", 0},
        NamedCase{"letter_case_counts", R"([{"riotId":"Me#BR1","summonerName":"Me#BR1"}])",
                  R"({"riotId":"me#br1","summonerName":"me#br1"})", std::nullopt},
        NamedCase{"game_name_is_not_a_summoner_name", R"([{"riotIdGameName":"Me","displayName":"Me"}])",
                  R"({"summonerName":"Me"})", std::nullopt},
        NamedCase{"blank_names_match_nothing", R"([{"riotId":" "},{"summonerName":""},{}])",
                  R"({"riotId":" ","riotIdGameName":"","riotIdTagLine":"","summonerName":"\u3000"})", std::nullopt},
        NamedCase{"no_names", R"([{}])", R"({})", std::nullopt},
        NamedCase{"numbers_do_not_count", R"([{"riotId":7,"summonerName":7}])", R"({"riotId":7,"summonerName":7})", std::nullopt},
        NamedCase{"error_text_means_spectator", R"([{"riotId":"Me#1"}])",
                  R"({"error":"Spectator mode doesn't currently support this feature","riotId":"Me#1"})", std::nullopt},
        NamedCase{"error_of_another_type_is_absent", R"([{"riotId":"Me#1"}])", R"({"error":null,"riotId":"Me#1"})", 0},
        NamedCase{"active_player_not_an_object", R"([{"riotId":"Me#1"}])", R"("Me#1")", std::nullopt},
        NamedCase{"players_not_objects_are_skipped", R"(["Me#1",{"riotId":"Me#1"}])", R"({"riotId":"Me#1"})", 1},
        NamedCase{"players_not_an_array", R"({"riotId":"Me#1"})", R"({"riotId":"Me#1"})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamedPlayer, AbsentActivePlayerNamesNobody) {
    // A null activePlayer pointer names nobody, even when a player would match.
    EXPECT_EQ(find_named_player(json::parse(R"([{"riotId":"Me#1"}])"), nullptr), std::nullopt);
}

// ---- whole documents ---------------------------------------------------------------------

struct DocumentCase {
    const char* name;
    std::string body;
    std::string_view expected;  // written answer, or "error: ..."
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class MatchDocument : public testing::TestWithParam<DocumentCase> {};

TEST_P(MatchDocument, AnswersTheWrittenRecord) { EXPECT_EQ(answer_for(GetParam().body), GetParam().expected); }

// The cases show that any non-empty allPlayers array means a match, even one of non-objects. Only
// a JSON true isLocalPlayer marks the user, the player named by activePlayer is the fallback, and
// with neither, every id is listed. The user's team is trimmed, but other teams must equal it
// exactly, so a padded user team drops the user's own id. Players without an id appear in no list,
// and flagged players never become teammates. Anything but one JSON text, surrounding white space
// aside, gives the same decode error.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchDocument,
    testing::Values(
        DocumentCase{"typical_match",
            R"({"allPlayers":[
                 {"isLocalPlayer":true,"team":"ORDER","riotId":"Me#1","puuid":"p-me"},
                 {"team":"ORDER","riotId":"Ally#2","puuid":"p-ally","isLocalPlayer":false},
                 {"team":"CHAOS","riotId":"Foe#3","puuid":"p-foe"}],
               "gameData":{"gameStats":{"gameId":123}}})",
            R"({"matchDetected":true,"teammatesDetected":true,"matchId":"123","participantIds":["p-me","p-ally"],"localPlayer":{"playerName":"Me#1","playerId":"p-me"},"teammates":[{"playerName":"Ally#2","playerId":"p-ally"}]})"},
        DocumentCase{"top_level_array", R"([{"allPlayers":[{}]}])", EMPTY_ANSWER},
        DocumentCase{"no_all_players", R"({"gameData":{"gameStats":{"gameId":1}}})", EMPTY_ANSWER},
        DocumentCase{"all_players_empty", R"({"allPlayers":[],"gameData":{"gameStats":{"gameId":1}}})", EMPTY_ANSWER},
        DocumentCase{"all_players_not_an_array", R"({"allPlayers":{"0":{"puuid":"p"}}})", EMPTY_ANSWER},
        DocumentCase{"players_not_objects", R"({"allPlayers":[1,"x",null,[]]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":[],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"no_local_player_lists_everyone",
            R"({"allPlayers":[{"team":"ORDER","puuid":"a","riotId":"A"},{"team":"CHAOS","puuid":"b","riotId":"B"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["a","b"],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"flag_as_string_or_number_is_not_the_user",
            R"({"allPlayers":[{"isLocalPlayer":"true","team":"ORDER","puuid":"a","riotId":"A"},{"isLocalPlayer":1,"team":"ORDER","puuid":"b","riotId":"B"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["a","b"],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"padded_own_team_drops_own_id",
            R"({"allPlayers":[{"isLocalPlayer":true,"team":" ORDER ","puuid":"me","riotId":"Me"},{"team":"ORDER","puuid":"ally","riotId":"Ally"},{"team":"CHAOS","puuid":"foe","riotId":"Foe"}]})",
            R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,"participantIds":["ally"],"localPlayer":{"playerName":"Me","playerId":"me"},"teammates":[{"playerName":"Ally","playerId":"ally"}]})"},
        DocumentCase{"padded_or_recased_teammate_is_outside",
            R"({"allPlayers":[{"isLocalPlayer":true,"team":"ORDER","puuid":"me","riotId":"Me"},{"team":" ORDER","puuid":"x","riotId":"X"},{"team":"order","puuid":"y","riotId":"Y"},{"team":"ORDER","puuid":"z","riotId":"Z"}]})",
            R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,"participantIds":["me","z"],"localPlayer":{"playerName":"Me","playerId":"me"},"teammates":[{"playerName":"Z","playerId":"z"}]})"},
        DocumentCase{"own_player_without_name_or_id",
            R"({"allPlayers":[{"isLocalPlayer":true,"team":"ORDER","summonerName":"  "},{"team":"ORDER","puuid":"ally","riotId":"Ally"}]})",
            R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,"participantIds":["ally"],"localPlayer":null,"teammates":[{"playerName":"Ally","playerId":"ally"}]})"},
        DocumentCase{"summoner_name_only_player_is_neither",
            R"({"allPlayers":[{"isLocalPlayer":true,"team":"ORDER","puuid":"me","riotId":"Me"},{"team":"ORDER","summonerName":"OldName"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["me"],"localPlayer":{"playerName":"Me","playerId":"me"},"teammates":[]})"},
        DocumentCase{"team_from_later_flagged_player_local_player_from_first",
            R"({"allPlayers":[{"isLocalPlayer":true,"puuid":"first","riotId":"First"},{"isLocalPlayer":true,"team":"CHAOS","puuid":"second","riotId":"Second"},{"team":"CHAOS","puuid":"mate","riotId":"Mate"},{"team":"ORDER","puuid":"foe","riotId":"Foe"}]})",
            R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,"participantIds":["second","mate"],"localPlayer":{"playerName":"First","playerId":"first"},"teammates":[{"playerName":"Mate","playerId":"mate"}]})"},
        DocumentCase{"first_flagged_player_without_ref_is_not_replaced",
            R"({"allPlayers":[{"isLocalPlayer":true,"team":"ORDER"},{"isLocalPlayer":true,"team":"ORDER","puuid":"p","riotId":"R"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["p"],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"false_flags_leave_the_user_to_active_player",
            R"({"activePlayer":{"riotId":"Me#1"},"allPlayers":[
                 {"isLocalPlayer":false,"team":"ORDER","riotId":"Foe#2"},
                 {"isLocalPlayer":false,"team":"CHAOS","riotId":"Me#1"},
                 {"isLocalPlayer":false,"team":"CHAOS","riotId":"Mate#3"}]})",
            R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,"participantIds":["Me#1","Mate#3"],"localPlayer":{"playerName":"Me#1","playerId":"Me#1"},"teammates":[{"playerName":"Mate#3","playerId":"Mate#3"}]})"},
        DocumentCase{"flag_string_is_no_flag_so_active_player_counts",
            R"({"activePlayer":{"riotId":"Me#1"},"allPlayers":[{"isLocalPlayer":"true","team":"ORDER","riotId":"Other#2"},{"team":"CHAOS","riotId":"Me#1"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["Me#1"],"localPlayer":{"playerName":"Me#1","playerId":"Me#1"},"teammates":[]})"},
        DocumentCase{"named_player_without_team_gives_no_local_team",
            R"({"activePlayer":{"riotId":"Me#1"},"allPlayers":[{"team":" ","riotId":"Me#1"},{"team":"ORDER","riotId":"A#2"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["Me#1","A#2"],"localPlayer":{"playerName":"Me#1","playerId":"Me#1"},"teammates":[]})"},
        DocumentCase{"active_player_naming_nobody_is_no_user",
            R"({"activePlayer":{"riotId":"Gone#9","summonerName":"Gone#9"},"allPlayers":[{"team":"ORDER","riotId":"A#1"},{"team":"CHAOS","riotId":"B#2"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["A#1","B#2"],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"duplicate_ids_kept",
            R"({"allPlayers":[{"team":"A","puuid":"same"},{"team":"B","puuid":"same"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["same","same"],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"game_stats_a_string",
            R"({"allPlayers":[{}],"gameData":{"gameStats":"4711"}})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":[],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"game_data_not_an_object",
            R"({"allPlayers":[{}],"gameData":[{"gameStats":{"gameId":1}}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":[],"localPlayer":null,"teammates":[]})"},
        DocumentCase{"non_ascii_names_written_as_utf8",
            R"({"allPlayers":[{"isLocalPlayer":true,"team":"ORDER","riotId":"Jo\u00e3o \"J\" \\#1","puuid":"p"}]})",
            R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["p"],"localPlayer":{"playerName":"João \"J\" \\#1","playerId":"p"},"teammates":[]})"},
        DocumentCase{"game_id_beyond_double_range_falls_to_match_id",
                     R"({"allPlayers":[{"isLocalPlayer":true,"team":"ORDER","riotId":"Me#1","puuid":"p-me"}],)"
                     R"("gameData":{"gameStats":{"gameId":1e99999,"matchId":" m-1 "}}})",
                     R"({"matchDetected":true,"teammatesDetected":false,"matchId":"m-1","participantIds":["p-me"],)"
                     R"("localPlayer":{"playerName":"Me#1","playerId":"p-me"},"teammates":[]})"},
        DocumentCase{"out_of_range_numbers_elsewhere_do_not_fail",
                     R"({"allPlayers":[{"puuid":"p","level":-1e400}],"gameData":{"gameStats":{"gameId":-2e308,"gameTime":1e999}}})",
                     R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":["p"],)"
                     R"("localPlayer":null,"teammates":[]})"},
        DocumentCase{"surrounding_white_space_allowed", " \r\n\t{\"allPlayers\":[]} \n", EMPTY_ANSWER},
        DocumentCase{"empty_body", "", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"white_space_only", "  \n", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"cut_short", R"({"allPlayers":[{"puuid":"p")", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"trailing_text", R"({"allPlayers":[]} x)", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"two_documents", R"({} {})", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"html", "<html>busy</html>", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"byte_order_mark", "\xEF\xBB\xBF{}", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"comment", "{} // x", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"invalid_utf8_in_string", "{\"allPlayers\":[{\"puuid\":\"\xC0\xAF\"}]}", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"nul_then_text", R"({"allPlayers":[{"puuid":"p"}]})"s + '\0' + "x", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"nul_at_the_end", R"({"allPlayers":[{"puuid":"p"}]})"s + '\0', "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"nul_then_a_second_document", R"({"allPlayers":[{"puuid":"p"}]})"s + '\0' + R"({"allPlayers":[]})", "error: invalid allgamedata json: error decoding response body"},
        DocumentCase{"nul_inside_a_text", "{\"allPlayers\":[{\"puuid\":\"p"s + '\0' + "\"}]}", "error: invalid allgamedata json: error decoding response body"}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the whole reader the cap is 64 levels, counting the top object and the allPlayers array:
// 64 is accepted and 65 is refused as undecodable.
TEST(MatchDocument, NestingDepthIsCapped) {
    const auto nested = [](std::size_t depth) {
        // depth - 2 inner arrays plus the object and allPlayers give depth levels, so nested(64)
        // holds 62 inner pairs.
        return R"({"allPlayers":[)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "]}";
    };
    // rfind from position 0 is a starts-with test: only that a match was detected matters here,
    // not the rest of the record.
    EXPECT_EQ(answer_for(nested(64)).rfind("{\"matchDetected\":true", 0), 0u);
    EXPECT_EQ(answer_for(nested(65)), "error: invalid allgamedata json: error decoding response body");
    // Brackets inside strings are text, not nesting.
    const std::string deep_text = R"({"allPlayers":[{"puuid":")" + std::string(500, '[') + R"("}]})";
    EXPECT_EQ(answer_for(deep_text).rfind("{\"matchDetected\":true", 0), 0u);
    // 100000 unclosed brackets are refused with the same decode error as any other bad body.
    EXPECT_EQ(answer_for(std::string(100000, '[')), "error: invalid allgamedata json: error decoding response body");
}

// ---- documents in the game's own shape ----------------------------------------------------

std::string fixture_body(const char* name) {
    // VOKARA_SOURCE_DIR comes from the build; binary mode reads the bytes unchanged, so line
    // endings and UTF-8 reach the reader exactly as stored. A missing file reads as an empty
    // string.
    std::ifstream in(std::string(VOKARA_SOURCE_DIR) + "/tests/game_detection/fixtures/" + name + ".json",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LiveDataDocument : public testing::TestWithParam<fixtures::LiveDataFixture> {};

TEST_P(LiveDataDocument, FindsTheUserNamedByActivePlayer) {
    const std::string body = fixture_body(GetParam().name);
    // An unread file would only produce the decode error, so stopping here names the fixture that
    // could not be read.
    ASSERT_FALSE(body.empty()) << GetParam().name;
    EXPECT_EQ(answer_for(body), GetParam().answer);
}

// One test per entry of LIVE_DATA_FIXTURES, each named by its fixture name.
INSTANTIATE_TEST_SUITE_P(Fixtures, LiveDataDocument, testing::ValuesIn(fixtures::LIVE_DATA_FIXTURES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveDataDocument, OlderDocumentNamesTheUserByBareSummonerName) {
    // No id to report, so the answer cannot show it: the user and the team are still found.
    const json document = json::parse(fixture_body("older_summoner_name"));
    const json& players = document.at("allPlayers");
    // at() throws when either member is missing, which fails the test instead of passing a null
    // pointer.
    const auto named = find_named_player(players, &document.at("activePlayer"));
    // The user is the third player, found through the bare summoner name in activePlayer.
    EXPECT_EQ(named, std::optional<std::size_t>(2));
    // Given the named index, find_local_team takes that player's team.
    EXPECT_EQ(find_local_team(players, named), "CHAOS");
    // Without an index it looks only at isLocalPlayer flags, and this document has none, so there
    // is no team.
    EXPECT_EQ(find_local_team(players), std::nullopt);
}

// ---- writers -----------------------------------------------------------------------------

TEST(MatchWriters, EmptyValueWritesEveryMemberInOrder) {
    // A default LolMatchDetection writes every member as false, null or empty, in the same order
    // as the read answers, which is why EMPTY_ANSWER serves both purposes.
    EXPECT_EQ(write_lol_match_detection(LolMatchDetection{}), EMPTY_ANSWER);
}

TEST(MatchWriters, PlayerRefAndInvalidUtf8AreWrittenSafely) {
    // The quotes and the newline are escaped in the written text.
    EXPECT_EQ(write_lol_player_ref({"A \"b\"", "id\n"}), R"({"playerName":"A \"b\"","playerId":"id\n"})");
    LolMatchDetection detection;
    detection.matchDetected = true;
    // 0xFF cannot begin a UTF-8 sequence, so the writer replaces it with U+FFFD, the bytes EF BF
    // BD, instead of failing.
    detection.matchId = std::string("m\xff");
    EXPECT_EQ(write_lol_match_detection(detection),
              "{\"matchDetected\":true,\"teammatesDetected\":false,\"matchId\":\"m\xEF\xBF\xBD\","
              "\"participantIds\":[],\"localPlayer\":null,\"teammates\":[]}");
}

TEST(LiveClientRequest, RefusesHostsOtherThanIpv4Loopback) {
    LiveClientOptions options;
    // The timeouts are kept short so the seven hosts cannot stall the test for long.
    options.connect_timeout = std::chrono::milliseconds(200);
    options.total_timeout = std::chrono::milliseconds(200);
    // Each form is refused, including ones that name loopback in other spellings, such as
    // localhost, ::1 and 127.1, and near-misses with a leading zero or a trailing dot.
    for (const char* host : {"localhost", "10.0.0.1", "::1", "127.1", "0127.0.0.1", "127.0.0.1.", "example.invalid"}) {
        auto result = detect_lol_match(host, 9, options);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << host;
        // Refusal is reported as LOL_ERROR_NOT_AVAILABLE, and the host is streamed into the
        // failure message to show which one broke the rule.
        EXPECT_EQ(std::get<std::string>(result), LOL_ERROR_NOT_AVAILABLE) << host;
    }
}

}  // namespace
}  // namespace vokara::lol
