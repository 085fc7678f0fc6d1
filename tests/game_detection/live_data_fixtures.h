// Live-data documents in the game's own shape (fixtures/<name>.json): the user is named by
// `activePlayer`, players carry no `isLocalPlayer` flag unless a case says so, ids are the
// players' `riotId`, and `gameData` holds no `gameStats`. Shared by the reader's unit tests
// and the HTTPS fake, which serves each document on its own port.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

namespace vokara::lol::fixtures {

struct LiveDataFixture {
    const char* name;
    std::string_view answer;  // the written record
};

inline void PrintTo(const LiveDataFixture& fixture, std::ostream* os) { *os << fixture.name; }

inline constexpr std::array LIVE_DATA_FIXTURES{
    // Ten players; an enemy shares the user's game name under another tag line.
    LiveDataFixture{"normal_order",
        R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,)"
        R"("participantIds":["Corvo Azul#BR1","Maré Alta#4421","Lanterna#BR1","Pipoca#BR2","Tainha#777"],)"
        R"("localPlayer":{"playerName":"Lanterna#BR1","playerId":"Lanterna#BR1"},)"
        R"("teammates":[{"playerName":"Corvo Azul#BR1","playerId":"Corvo Azul#BR1"},)"
        R"({"playerName":"Maré Alta#4421","playerId":"Maré Alta#4421"},)"
        R"({"playerName":"Pipoca#BR2","playerId":"Pipoca#BR2"},)"
        R"({"playerName":"Tainha#777","playerId":"Tainha#777"}]})"},
    // The user is the last player; an ORDER player earlier shares the game name.
    LiveDataFixture{"normal_chaos",
        R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,)"
        R"("participantIds":["Brasa#BR1","Trovão#2024","Nimbus#NA1"],)"
        R"("localPlayer":{"playerName":"Nimbus#NA1","playerId":"Nimbus#NA1"},)"
        R"("teammates":[{"playerName":"Brasa#BR1","playerId":"Brasa#BR1"},)"
        R"({"playerName":"Trovão#2024","playerId":"Trovão#2024"}]})"},
    // activePlayer holds only an error text: no user, every player a participant.
    LiveDataFixture{"spectator",
        R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,)"
        R"("participantIds":["Corvo Azul#BR1","Maré Alta#4421","Faísca#BR1","Neblina#BR1"],)"
        R"("localPlayer":null,"teammates":[]})"},
    // Only bare summoner names: the user is found (one with a trailing space), but a
    // summoner name is never an id, so nobody has one to report.
    LiveDataFixture{"older_summoner_name",
        R"({"matchDetected":true,"teammatesDetected":false,"matchId":null,"participantIds":[],)"
        R"("localPlayer":null,"teammates":[]})"},
    // The flag marks one CHAOS player, activePlayer names another: the flag wins, and the
    // named player is an ordinary teammate.
    LiveDataFixture{"flag_and_active_disagree",
        R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,)"
        R"("participantIds":["Named#2","Flagged#1","Mate#3"],)"
        R"("localPlayer":{"playerName":"Flagged#1","playerId":"Flagged#1"},)"
        R"("teammates":[{"playerName":"Named#2","playerId":"Named#2"},)"
        R"({"playerName":"Mate#3","playerId":"Mate#3"}]})"},
    // Names in several scripts; the user's riotId and a teammate's carry a trailing space.
    LiveDataFixture{"non_latin",
        R"({"matchDetected":true,"teammatesDetected":true,"matchId":null,)"
        R"("participantIds":["김민준#KR1","ليلى#ME1","さくら#JP1"],)"
        R"("localPlayer":{"playerName":"さくら#JP1","playerId":"さくら#JP1"},)"
        R"("teammates":[{"playerName":"김민준#KR1","playerId":"김민준#KR1"},)"
        R"({"playerName":"ليلى#ME1","playerId":"ليلى#ME1"}]})"},
};

}  // namespace vokara::lol::fixtures
