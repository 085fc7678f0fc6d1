#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara::lol {

/// One player as reported to the page; both texts are trimmed and never empty.
struct LolPlayerRef {
    std::string playerName;
    std::string playerId;

    bool operator==(const LolPlayerRef&) const = default;
};

/// Answer of `detect_lol_match`. A default-constructed value is the empty value (no match).
struct LolMatchDetection {
    bool matchDetected = false;
    bool teammatesDetected = false;
    std::optional<std::string> matchId;
    std::vector<std::string> participantIds;
    std::optional<LolPlayerRef> localPlayer;
    std::vector<LolPlayerRef> teammates;

    bool operator==(const LolMatchDetection&) const = default;
};

/// The three error answers of `detect_lol_match`.
inline constexpr std::string_view LOL_ERROR_CLIENT_SETUP = "failed to build http client: builder error";
inline constexpr std::string_view LOL_ERROR_NOT_AVAILABLE = "live client data not available";
inline constexpr std::string_view LOL_ERROR_INVALID_JSON =
    "invalid allgamedata json: error decoding response body";

/// The game's live-data service: loopback only, never a name to resolve.
inline constexpr std::string_view LIVE_CLIENT_HOST = "127.0.0.1";
inline constexpr std::uint16_t LIVE_CLIENT_PORT = 2999;
inline constexpr std::string_view LIVE_CLIENT_PATH = "/liveclientdata/allgamedata";

/// Limits of one request to the live-data service.
struct LiveClientOptions {
    std::chrono::milliseconds connect_timeout{3000};
    /// Whole exchange; a service that accepts and never answers ends here.
    std::chrono::milliseconds total_timeout{10000};
    /// Largest body read; the game's documents are tens of KiB, and what parsing keeps of
    /// a body stays within a small multiple of it.
    std::size_t max_body_bytes = 1024 * 1024;
    /// Deepest nesting of arrays and objects accepted in the document.
    std::size_t max_json_depth = 64;
};

/// Trimmed text of a JSON string that is not blank after trimming Unicode white space.
std::optional<std::string> usable_text(const nlohmann::json& value);

/// Index of the player named by the document's `activePlayer`, for documents whose players
/// carry no `isLocalPlayer` flag. Rules are tried in order, each over all players, and the
/// first player meeting the first rule that anyone meets is the one: its `riotId` equals
/// activePlayer's `riotId`; its `riotId` equals activePlayer's "riotIdGameName#riotIdTagLine";
/// its `summonerName` or its `riotId` equals activePlayer's `summonerName`. Texts are usable
/// text, compared exactly. Nothing when `active_player` is null, not an object, holds a text
/// `error` (spectator mode), or names nobody.
std::optional<std::size_t> find_named_player(const nlohmann::json& players,
                                             const nlohmann::json* active_player);

/// Team of the first player flagged `isLocalPlayer` (JSON true) whose `team` is usable text.
/// The player at `named_player` (see find_named_player) counts as flagged too.
std::optional<std::string> find_local_team(const nlohmann::json& players,
                                           std::optional<std::size_t> named_player = std::nullopt);

/// Name and id of a player; nothing unless both are found.
std::optional<LolPlayerRef> read_player_ref(const nlohmann::json& player);

/// First usable text of `puuid`, `summonerId`, `riotId`, `riotIdGameName`, `displayName`.
std::optional<std::string> read_player_id(const nlohmann::json& player);

/// Players of the local team not flagged as the user that have a name and an id; the player
/// at `named_player` counts as flagged.
std::vector<LolPlayerRef> collect_teammates(const nlohmann::json& players,
                                            const std::optional<std::string>& local_team,
                                            std::optional<std::size_t> named_player = std::nullopt);

/// Ids of the local team's players (of every player without a local team), in document order.
std::vector<std::string> collect_participant_ids(const nlohmann::json& players,
                                                 const std::optional<std::string>& local_team);

/// Match id from `gameStats` (null when absent): `gameId`, `matchId`, `gameID` as usable text
/// or as an integer within the signed 64-bit range.
std::optional<std::string> read_game_id(const nlohmann::json* game_stats);

/// The record built from a parsed live-data document. The user's own player is the one
/// flagged `isLocalPlayer`; when no player carries the flag, the one `activePlayer` names.
LolMatchDetection read_lol_match(const nlohmann::json& document);

/// Parses a response body (strict RFC 8259, depth-capped, keeping only the members the
/// readers use; see parse_live_data) and builds the record; LOL_ERROR_INVALID_JSON when
/// the body is not one JSON text.
std::variant<LolMatchDetection, std::string> read_lol_match_body(std::string_view body,
                                                                 std::size_t max_json_depth = 64);

/// Compact JSON of a player reference: {"playerName":...,"playerId":...}.
std::string write_lol_player_ref(const LolPlayerRef& player);

/// Compact JSON of the record, members in field order, absent values as null.
std::string write_lol_match_detection(const LolMatchDetection& detection);

/// One GET of https://127.0.0.1:2999/liveclientdata/allgamedata with the default limits.
std::variant<LolMatchDetection, std::string> detect_lol_match();

/// The same request toward another loopback endpoint (tests). A host that is not an IPv4
/// loopback address literal is refused with LOL_ERROR_NOT_AVAILABLE before anything is sent.
std::variant<LolMatchDetection, std::string> detect_lol_match(std::string_view host,
                                                              std::uint16_t port,
                                                              const LiveClientOptions& options);

}  // namespace vokara::lol
