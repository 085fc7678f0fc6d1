#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vokara::lol {

/// Parses a live-data body, one strict RFC 8259 JSON text, into the part of it that the
/// match readers look at, so that what parsing builds stays small whatever the body holds:
/// - at the top level `allPlayers`, `activePlayer` and `gameData` (and in it `gameStats`);
/// - of each player the text members `team`, `riotId`, `riotIdGameName`, `summonerName`,
///   `displayName`, `puuid`, `summonerId` and an `isLocalPlayer` that is true; of
///   `activePlayer` its text members `riotId`, `riotIdGameName`, `riotIdTagLine`,
///   `summonerName`, `error`; of `gameStats` the texts and integers `gameId`, `matchId`,
///   `gameID`;
/// - a player left with none of these is dropped, but for the first one, which keeps a
///   non-empty `allPlayers` non-empty.
/// A number too large for a double (such as 1e99999) is read as null, so it counts as
/// absent instead of failing the body. Nothing when the body is not one JSON text or nests
/// arrays and objects deeper than `max_depth`.
std::optional<nlohmann::json> parse_live_data(std::string_view body, std::size_t max_depth);

}  // namespace vokara::lol
