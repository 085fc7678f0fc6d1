// What parsing a live-data body keeps: the members the match readers use, and nothing that
// a body can make grow beyond them.
#include "game_detection/lol/live_data_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vokara::lol {
namespace {

// One body to hand to parse_live_data and the compact JSON text expected of what it keeps; a case
// with no kept text expects the whole body to be refused.
struct ParseCase {
    const char* name;
    std::string body;
    std::optional<std::string> kept; // compact JSON of what is kept; nothing: not one JSON text
};

// Lets GoogleTest print a failing case by its name rather than by its body, which may hold raw
// bytes such as a byte order mark or a NUL.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class LiveDataParser : public testing::TestWithParam<ParseCase> {};

// Every case runs through this one check, which compares the whole kept document as a single text
// rather than member by member.
TEST_P(LiveDataParser, KeepsOnlyTheMembersTheReadersUse) {
    // The second argument is the nesting cap: the within body reaches exactly 64 levels and is
    // kept, while the deep body reaches 65 and is refused.
    const std::optional<nlohmann::json> document = parse_live_data(GetParam().body, 64);
    // Checking presence first stops the test before the dereference below whenever one side has a
    // document and the other has none.
    ASSERT_EQ(document.has_value(), GetParam().kept.has_value());
    // dump() without an indent writes compact text, and objects come out with their members sorted
    // by name, so every kept text lists activePlayer, then allPlayers, then gameData, whatever
    // order the body used.
    if (document) EXPECT_EQ(document->dump(), *GetParam().kept);
}

// 65 nested arrays, one level past the cap of 64, so the body is refused.
const std::string deep = std::string(65, '[') + std::string(65, ']');
// The object, the allPlayers array and 62 inner arrays make 64 levels, exactly the cap; the kept
// text shows that only the first player, an array, survives, and that it is emptied.
const std::string within = "{\"allPlayers\":[" + std::string(62, '[') + std::string(62, ']') + "]}";
// A 401-digit integer is too large for a double, so parsing keeps the body and turns this value
// into null.
const std::string huge_integer = "1" + std::string(400, '0');

// The cases pin these rules: when a member name repeats in one object the last one counts, even
// for allPlayers; the first player is kept whatever its type, while later players that are not
// objects or end up empty are dropped; gameStats is read only inside an object gameData, keeping
// gameId and matchId as text or integer; numbers outside double range become absent or null
// instead of failing the body, yet malformed numbers, trailing text and a byte order mark still
// fail it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LiveDataParser,
    testing::Values(
        ParseCase{"only_needed_top_members",
                  R"({"events":{"Events":[{"EventID":0}]},"allPlayers":[],"activePlayer":{},"gameData":{},"x":1})",
                  R"({"activePlayer":{},"allPlayers":[],"gameData":{}})"},
        ParseCase{"needed_top_members_of_any_type", R"({"allPlayers":{"0":{"puuid":"p"}},"gameData":[1],"activePlayer":"A"})",
                  R"({"activePlayer":"A","allPlayers":{},"gameData":[]})"},
        ParseCase{"player_text_members_and_a_true_flag",
                  R"({"allPlayers":[{"championName":"Vela","isLocalPlayer":true,"team":"ORDER","riotId":"Me#1",)"
                  R"("riotIdGameName":"Me","summonerName":"S","displayName":"D","puuid":"p","summonerId":"s",)"
                  R"("items":[{"displayName":"Boots"}],"scores":{"kills":1}}]})",
                  R"({"allPlayers":[{"displayName":"D","isLocalPlayer":true,"puuid":"p","riotId":"Me#1",)"
                  R"("riotIdGameName":"Me","summonerId":"s","summonerName":"S","team":"ORDER"}]})"},
        ParseCase{"player_members_of_other_types_are_absent",
                  R"({"allPlayers":[{"isLocalPlayer":false,"team":5,"riotId":{"a":"b"},"puuid":["p"],"summonerId":"s"}]})",
                  R"({"allPlayers":[{"summonerId":"s"}]})"},
        ParseCase{"flag_other_than_true_is_absent", R"({"allPlayers":[{"isLocalPlayer":1,"puuid":"p"},{"isLocalPlayer":"true","puuid":"q"}]})",
                  R"({"allPlayers":[{"puuid":"p"},{"puuid":"q"}]})"},
        ParseCase{"last_of_equal_names_counts", R"({"allPlayers":[{"team":"A","team":5,"puuid":5,"puuid":"p"}]})",
                  R"({"allPlayers":[{"puuid":"p"}]})"},
        ParseCase{"last_all_players_counts", R"({"allPlayers":[{"puuid":"p"}],"allPlayers":5})", R"({"allPlayers":5})"},
        ParseCase{"empty_players_after_the_first_dropped", R"({"allPlayers":[{},{},{"x":1},{"items":[]},{}]})",
                  R"({"allPlayers":[{}]})"},
        ParseCase{"players_not_objects_after_the_first_dropped", R"({"allPlayers":[0,{"puuid":"p"},"x",null,[1],{"team":"T"}]})",
                  R"({"allPlayers":[0,{"puuid":"p"},{"team":"T"}]})"},
        ParseCase{"first_player_kept_whatever_it_is", R"({"allPlayers":[[1,[2]],{}]})", R"({"allPlayers":[[]]})"},
        ParseCase{"players_counted_again_in_a_later_all_players",
                  R"({"allPlayers":[{"puuid":"p"},{}],"allPlayers":[{},{}]})", R"({"allPlayers":[{}]})"},
        ParseCase{"game_stats_ids_as_text_or_integer",
                  R"({"gameData":{"gameMode":"CLASSIC","gameStats":{"gameId":4711,"matchId":" m ","gameID":1.5,"gameTime":3.2}}})",
                  R"({"gameData":{"gameStats":{"gameId":4711,"matchId":" m "}}})"},
        ParseCase{"game_stats_of_another_type_kept_as_it_is", R"({"gameData":{"gameStats":"4711"}})",
                  R"({"gameData":{"gameStats":"4711"}})"},
        ParseCase{"game_stats_inside_an_array_is_not_read", R"({"gameData":[{"gameStats":{"gameId":1}}]})",
                  R"({"gameData":[]})"},
        ParseCase{"active_player_names_only",
                  R"({"activePlayer":{"abilities":{"Q":{"displayName":"Q"}},"level":9,"riotId":"Me#1","riotIdGameName":"Me",)"
                  R"("riotIdTagLine":"BR1","summonerName":7,"error":"spectator"}})",
                  R"({"activePlayer":{"error":"spectator","riotId":"Me#1","riotIdGameName":"Me","riotIdTagLine":"BR1"}})"},
        ParseCase{"member_names_are_case_sensitive", R"({"AllPlayers":[{}],"allPlayers":[{"PUUID":"p","Team":"T"}]})",
                  R"({"allPlayers":[{}]})"},
        ParseCase{"top_level_array_keeps_nothing", R"([{"allPlayers":[{"puuid":"p"}]}])", "[]"},
        ParseCase{"top_level_scalar", R"("x")", R"("x")"},
        // A number too large for a double counts as absent instead of failing the body.
        ParseCase{"game_id_beyond_double_range", R"({"gameData":{"gameStats":{"gameId":1e99999,"matchId":"m"}}})",
                  R"({"gameData":{"gameStats":{"matchId":"m"}}})"},
        ParseCase{"negative_beyond_double_range", R"({"allPlayers":[-1.5E+400]})", R"({"allPlayers":[null]})"},
        ParseCase{"integer_beyond_double_range", R"({"allPlayers":[)" + huge_integer + "]}", R"({"allPlayers":[null]})"},
        ParseCase{"out_of_range_anywhere", R"({"x":[1e400,{"y":-1e400}],"allPlayers":[{"puuid":"p","level":1e999}]})",
                  R"({"allPlayers":[{"puuid":"p"}]})"},
        ParseCase{"too_small_is_zero", R"({"allPlayers":[1e-99999]})", R"({"allPlayers":[0.0]})"},
        ParseCase{"largest_double_is_in_range", R"({"allPlayers":[1.7976931348623157e308]})",
                  R"({"allPlayers":[1.7976931348623157e+308]})"},
        ParseCase{"numbers_in_texts_untouched", R"({"allPlayers":[{"puuid":"1e99999","team":"a\"1e999\\"}]})",
                  R"({"allPlayers":[{"puuid":"1e99999","team":"a\"1e999\\"}]})"},
        ParseCase{"malformed_number", R"({"allPlayers":[01]})", std::nullopt},
        ParseCase{"malformed_exponent", R"({"allPlayers":[1e]})", std::nullopt},
        ParseCase{"out_of_range_then_garbage", R"({"allPlayers":[1e99999x]})", std::nullopt},
        ParseCase{"out_of_range_bare_plus", R"({"allPlayers":[+1e99999]})", std::nullopt},
        ParseCase{"cut_short", R"({"allPlayers":[{"puuid":"p")", std::nullopt},
        ParseCase{"trailing_text", R"({"allPlayers":[]} x)", std::nullopt},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
        ParseCase{"nesting_at_the_cap", within, R"({"allPlayers":[[]]})"},
        ParseCase{"nesting_beyond_the_cap", deep, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vokara::lol
