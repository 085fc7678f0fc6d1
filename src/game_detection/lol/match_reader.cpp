/*
 * Detects the user's current match from the game's local live-data service. detect_lol_match
 * accepts only a loopback IPv4 literal and fetches the body over HTTPS with curl, using callbacks
 * that record the final status and cap the body. read_lol_match_body parses the body with
 * parse_live_data. read_lol_match then finds the user, by isLocalPlayer or else by the
 * activePlayer names, along with their team, teammates, participant ids and the game id. The
 * writers turn the result into compact JSON with a fixed member order.
 */
#include "game_detection/lol/match_reader.h"

#include "game_detection/lol/live_data_parser.h"
#include "game_detection/lol/utf8_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <mutex>

namespace vokara::lol {
namespace {

using nlohmann::json;

// Returns a pointer into `object`, valid while it lives; null for a non-object or a missing key.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member that is present but is not text, or is blank, counts as absent.
std::optional<std::string> text_member(const json& object, const char* key) {
    const json* value = member(object, key);
    return value ? usable_text(*value) : std::nullopt;
}

// Keys are tried in order, and a key whose text is blank falls through to the next one.
std::optional<std::string> first_usable(const json& player, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (auto text = text_member(player, key)) return text;
    }
    return std::nullopt;
}

// Only a literal boolean true counts; the text "true" does not.
bool is_local_player(const json& player) {
    const json* flag = member(player, "isLocalPlayer");
    return flag && flag->is_boolean() && flag->get<bool>();
}

// The player named by `activePlayer` stands in for the flag in documents that carry none.
bool is_user(const json& player, std::size_t index, std::optional<std::size_t> named_player) {
    // An empty named_player never equals an index, which leaves only the flag.
    return is_local_player(player) || named_player == index;
}

// The raw team text is compared untrimmed with the (trimmed) local team.
bool is_on_team(const json& player, const std::string& team) {
    const json* value = member(player, "team");
    return value && value->is_string() && value->get_ref<const std::string&>() == team;
}

// An unsigned value above the int64 maximum gives nothing, so 9223372036854775808 is refused and
// every text produced fits a signed 64-bit integer; floats give nothing.
std::optional<std::string> integer_text(const json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::to_string(n);
    }
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

// ordered_json keeps playerName ahead of playerId in the output.
nlohmann::ordered_json player_ref_json(const LolPlayerRef& player) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["playerName"] = player.playerName;
    out["playerId"] = player.playerId;
    return out;
}

// Writes no indentation or spaces, and ensure_ascii false writes non-ASCII characters as raw
// UTF-8.
std::string compact(const nlohmann::ordered_json& value) {
    // Replacement instead of an exception: records built by hand may carry invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Strict dotted quad (four decimal parts, no leading zeros) inside 127.0.0.0/8.
bool is_ipv4_loopback_literal(std::string_view host) {
    std::array<int, 4> parts{};
    std::size_t index = 0;
    std::size_t pos = 0;
    while (true) {
        // npos is clamped to the end of the host, so the last part runs up to it.
        const std::size_t end = std::min(host.find('.', pos), host.size());
        const std::string_view part = host.substr(pos, end - pos);
        // A fifth part fails here, before it could be written past the end of parts.
        if (index >= parts.size() || part.empty() || part.size() > 3) return false;
        if (part.size() > 1 && part.front() == '0') return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        parts[index++] = value;
        if (end == host.size()) break;
        pos = end + 1;
    }
    return index == parts.size() && parts[0] == 127;
}

// Shared by the header and body callbacks through their user pointer; status stays 0, which blocks
// the body, until a final head ends.
struct Transfer {
    CURL* curl = nullptr;
    long status = 0;
    bool head_complete = false;
    std::size_t max_body_bytes = 0;
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// A blank line ends a head, and only then is the response code read from curl; returning the full
// size keeps the transfer going.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &code);
        // An interim 1xx head is followed by the real one.
        if (code >= 200) {
            transfer.status = code;
            transfer.head_complete = true;
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Returning less than n aborts the transfer: the body of a non-2xx answer is not read,
    // and a body above the cap is not kept.
    if (!is_success(transfer.status)) return 0;
    // Example: with a cap of 1000 and 900 bytes already kept, a 200-byte chunk aborts the
    // transfer.
    if (transfer.body.size() + n > transfer.max_body_bytes) return 0;
    transfer.body.append(data, n);
    return n;
}

// Owns one easy handle; handle is null when curl_easy_init fails, and detect_lol_match checks for
// that.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

void init_curl_once() {
    static std::once_flag once;
    // call_once runs the global init once per process, even when several threads call first at the
    // same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Example: "  abc  " gives "abc"; a non-string, or a string made only of white space, gives
// nothing.
std::optional<std::string> usable_text(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = trim_unicode_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Tries activePlayer's names from strongest to weakest against the players and returns the index
// of the first player matching a name; it returns nothing when players is not an array,
// activePlayer is not an object, or no name matches.
std::optional<std::size_t> find_named_player(const json& players, const json* active_player) {
    if (!players.is_array() || !active_player || !active_player->is_object()) return std::nullopt;
    // Spectator mode: activePlayer holds only an error text and there is no user.
    if (const json* error = member(*active_player, "error"); error && error->is_string()) return std::nullopt;

    // Scans the players in array order and, for each player, the keys in order; an absent player
    // text never equals `wanted`.
    const auto first_player = [&players](const std::string& wanted, std::initializer_list<const char*> keys)
        -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < players.size(); ++i) {
            for (const char* key : keys) {
                if (text_member(players[i], key) == wanted) return i;
            }
        }
        return std::nullopt;
    };
    // Strongest name first: a bare summoner name may be shared by players of other tag lines.
    if (const auto riot_id = text_member(*active_player, "riotId")) {
        if (auto index = first_player(*riot_id, {"riotId"})) return index;
    }
    const auto game_name = text_member(*active_player, "riotIdGameName");
    const auto tag_line = text_member(*active_player, "riotIdTagLine");
    // Both parts are needed: "abc" and "123" are looked up as the riotId "abc#123".
    if (game_name && tag_line) {
        if (auto index = first_player(*game_name + "#" + *tag_line, {"riotId"})) return index;
    }
    if (const auto summoner_name = text_member(*active_player, "summonerName")) {
        // The bare summoner name can also match a player's whole riotId text.
        if (auto index = first_player(*summoner_name, {"summonerName", "riotId"})) return index;
    }
    return std::nullopt;
}

// The first user with usable team text supplies the team, trimmed; a user without a team is passed
// over in favour of a later user.
std::optional<std::string> find_local_team(const json& players, std::optional<std::size_t> named_player) {
    if (!players.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!is_user(players[i], i, named_player)) continue;
        if (auto text = text_member(players[i], "team")) return text;
    }
    return std::nullopt;
}

// Needs both a display name and an id; when nothing stronger exists, the id may be the same riotId
// text as the name.
std::optional<LolPlayerRef> read_player_ref(const json& player) {
    auto name = first_usable(player, {"riotId", "riotIdGameName", "summonerName", "displayName"});
    auto id = read_player_id(player);
    if (!name || !id) return std::nullopt;
    return LolPlayerRef{std::move(*name), std::move(*id)};
}

// puuid and summonerId are tried before any of the name fields.
std::optional<std::string> read_player_id(const json& player) {
    return first_usable(player, {"puuid", "summonerId", "riotId", "riotIdGameName", "displayName"});
}

// A teammate has exactly the local team text and is not the user; players lacking a name or an id
// are left out, and array order is kept.
std::vector<LolPlayerRef> collect_teammates(const json& players,
                                            const std::optional<std::string>& local_team,
                                            std::optional<std::size_t> named_player) {
    std::vector<LolPlayerRef> teammates;
    if (!local_team || !players.is_array()) return teammates;
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!is_on_team(players[i], *local_team) || is_user(players[i], i, named_player)) continue;
        if (auto ref = read_player_ref(players[i])) teammates.push_back(std::move(*ref));
    }
    return teammates;
}

// With a local team, only players whose raw team text equals it are listed; without one, every
// player is. Players without an id are skipped, and repeated ids are kept.
std::vector<std::string> collect_participant_ids(const json& players,
                                                 const std::optional<std::string>& local_team) {
    std::vector<std::string> ids;
    if (!players.is_array()) return ids;
    for (const json& player : players) {
        if (local_team && !is_on_team(player, *local_team)) continue;
        if (auto id = read_player_id(player)) ids.push_back(std::move(*id));
    }
    return ids;
}

// Keys are tried in order, each first as text and then as an integer; a value that is present but
// unusable falls through, so gameId 1.5 with matchId "x" gives "x".
std::optional<std::string> read_game_id(const json* game_stats) {
    if (!game_stats || !game_stats->is_object()) return std::nullopt;
    for (const char* key : {"gameId", "matchId", "gameID"}) {
        const json* value = member(*game_stats, key);
        if (!value) continue;
        if (auto text = usable_text(*value)) return text;
        if (auto number = integer_text(*value)) return number;
    }
    return std::nullopt;
}

LolMatchDetection read_lol_match(const json& document) {
    const json* players = member(document, "allPlayers");
    // Missing or empty allPlayers gives the default-constructed detection.
    if (!players || !players->is_array() || players->empty()) return {};

    LolMatchDetection detection;
    detection.matchDetected = true;
    // The game's own documents flag nobody and name the user in `activePlayer`; the flag,
    // where a document carries it, stays the first way to find the user.
    const bool flagged = std::any_of(players->begin(), players->end(), is_local_player);
    const std::optional<std::size_t> named_player =
        flagged ? std::nullopt : find_named_player(*players, member(document, "activePlayer"));
    const std::optional<std::string> local_team = find_local_team(*players, named_player);
    // The first user in array order becomes the local player, which stays empty when that player
    // lacks a name or an id.
    for (std::size_t i = 0; i < players->size(); ++i) {
        if (is_user((*players)[i], i, named_player)) {
            detection.localPlayer = read_player_ref((*players)[i]);
            break;
        }
    }
    detection.teammates = collect_teammates(*players, local_team, named_player);
    detection.teammatesDetected = !detection.teammates.empty();
    detection.participantIds = collect_participant_ids(*players, local_team);

    const json* game_data = member(document, "gameData");
    // A missing gameData leaves game_stats null, which read_game_id treats as having no id.
    const json* game_stats = game_data ? member(*game_data, "gameStats") : nullptr;
    detection.matchId = read_game_id(game_stats);
    return detection;
}

// Only a failed parse is an error; any parsed document gives a detection, which may be empty.
std::variant<LolMatchDetection, std::string> read_lol_match_body(std::string_view body,
                                                                 std::size_t max_json_depth) {
    const std::optional<json> document = parse_live_data(body, max_json_depth);
    if (!document) return std::string(LOL_ERROR_INVALID_JSON);
    return read_lol_match(*document);
}

std::string write_lol_player_ref(const LolPlayerRef& player) { return compact(player_ref_json(player)); }

// Members are written in a fixed order; a missing match id or local player is written as null, and
// both arrays always appear, even when empty.
std::string write_lol_match_detection(const LolMatchDetection& detection) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["matchDetected"] = detection.matchDetected;
    out["teammatesDetected"] = detection.teammatesDetected;
    out["matchId"] = detection.matchId ? nlohmann::ordered_json(*detection.matchId) : nullptr;
    out["participantIds"] = nlohmann::ordered_json::array();
    for (const auto& id : detection.participantIds) out["participantIds"].push_back(id);
    out["localPlayer"] = detection.localPlayer ? player_ref_json(*detection.localPlayer)
                                               : nlohmann::ordered_json(nullptr);
    out["teammates"] = nlohmann::ordered_json::array();
    for (const auto& mate : detection.teammates) out["teammates"].push_back(player_ref_json(mate));
    return compact(out);
}

// Uses the default host, port and options.
std::variant<LolMatchDetection, std::string> detect_lol_match() {
    return detect_lol_match(LIVE_CLIENT_HOST, LIVE_CLIENT_PORT, LiveClientOptions{});
}

// A rejected host, a setup failure, an absent service, a redirect or a broken body each give an
// error text; any other non-2xx answer gives an empty detection.
std::variant<LolMatchDetection, std::string> detect_lol_match(std::string_view host,
                                                              std::uint16_t port,
                                                              const LiveClientOptions& options) {
    // Certificate checks are off for this service, so the request may only go to loopback.
    if (!is_ipv4_loopback_literal(host)) return std::string(LOL_ERROR_NOT_AVAILABLE);

    init_curl_once();
    EasyHandle easy;
    if (!easy.handle) return std::string(LOL_ERROR_CLIENT_SETUP);
    CURL* curl = easy.handle;

    Transfer transfer;
    transfer.curl = curl;
    transfer.max_body_bytes = options.max_body_bytes;
    const std::string url =
        "https://" + std::string(host) + ":" + std::to_string(port) + std::string(LIVE_CLIENT_PATH);

    bool ok = true;
    // Accumulates setopt results: after the first failure ok stays false, the later options are
    // still set, and the request is then abandoned.
    const auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // An empty proxy and "*" for no-proxy keep the proxy environment variables out of it.
    set(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(curl, CURLOPT_NOPROXY, "*"));
    // The game serves a self-signed certificate; acceptable only because the peer is loopback.
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L));
    set(curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    if (!ok) return std::string(LOL_ERROR_CLIENT_SETUP);

    // The status is checked before rc, because on_body aborts non-2xx transfers on purpose and rc
    // then reports an error.
    const CURLcode rc = curl_easy_perform(curl);
    // No final head arrived at all, for example because the connection was refused or timed out,
    // so the service counts as not available.
    if (!transfer.head_complete) return std::string(LOL_ERROR_NOT_AVAILABLE);
    if (!is_success(transfer.status)) {
        // A redirect is not followed (it could lead off loopback, where certificates would
        // go unchecked), so its data is not available; any other status is the service
        // saying there is no match (404 while no game runs, 503 while one loads).
        if (transfer.status >= 300 && transfer.status <= 399) return std::string(LOL_ERROR_NOT_AVAILABLE);
        return LolMatchDetection{};
    }
    // A 2xx answer whose transfer still failed, such as a body over the cap or a timeout in the
    // middle of the body, counts as invalid JSON.
    if (rc != CURLE_OK) return std::string(LOL_ERROR_INVALID_JSON);
    // The body is parsed under the configured depth limit.
    return read_lol_match_body(transfer.body, options.max_json_depth);
}

}  // namespace vokara::lol
