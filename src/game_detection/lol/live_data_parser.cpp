#include "game_detection/lol/live_data_parser.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <locale.h>
#include <string>
#include <utility>
#include <vector>

namespace vokara::lol {
namespace {

using nlohmann::json;
using nlohmann::json_sax;

bool one_of(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (key == name) return true;
    }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is exactly one RFC 8259 number.
bool is_json_number(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && is_digit(token[i])) ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-') ++i;
    if (i < token.size() && token[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == token.size();
}

// The parser refuses a number beyond the range of a double as a whole; the C locale keeps
// the decimal point a point whatever the process's locale.
bool overflows_double(std::string_view token) {
    // Without an exponent only a number of more than 308 digits can.
    if (token.find_first_of("eE") == std::string_view::npos && token.size() < 309) return false;
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(token);
    return c_locale && std::isinf(::strtod_l(text.c_str(), nullptr, c_locale));
}

// One pass outside strings: false when arrays and objects nest deeper than `max_depth`;
// every number too large for a double is overwritten in `copy` (made on the first one) by
// "null" and blanks, which keeps the text's length and its validity.
bool scan(std::string_view text, std::size_t max_depth, std::optional<std::string>& copy) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i;
            while (end < text.size() && (is_digit(text[end]) || text[end] == '-' || text[end] == '+' ||
                                         text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
                ++end;
            }
            const std::string_view token = text.substr(i, end - i);
            if (is_json_number(token) && overflows_double(token)) {
                if (!copy) copy.emplace(text);
                copy->replace(i, token.size(), "null" + std::string(token.size() - 4, ' '));
            }
            i = end - 1;
        }
    }
    return true;
}

// Builds the document from the parser's events, keeping only what parse_live_data names.
// Depth 0 is the document, 1 its members, 2 a player or a member of `gameData` or
// `activePlayer`, 3 a member of a player or of `gameStats`; nothing deeper is kept.
class NeededMembers final : public json_sax<json> {
public:
    json document;

    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool value) override { return scalar(json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(json(value)); }
    bool string(string_t& value) override { return scalar(json(std::move(value))); }
    bool binary(binary_t& value) override { return scalar(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        Frame& frame = frames_.back();
        frame.key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One open array or object; `node` is null while a part that is not kept is read.
    struct Frame {
        json* node;
        bool array;
        std::string key; // of the member being read, in an object
    };

    std::size_t depth() const { return frames_.size(); }
    const std::string& key_at(std::size_t depth) const { return frames_[depth - 1].key; }
    bool array_at(std::size_t depth) const { return frames_[depth - 1].array; }
    // Whether an element read at `depth` is a player: one of the array `allPlayers`.
    bool players_at(std::size_t depth) const {
        return depth == 2 && !array_at(1) && array_at(2) && key_at(1) == "allPlayers";
    }

    // Whether the member now read (or the element, in an array) is kept as `value` would be.
    bool wanted(const json& value) const {
        const std::size_t at = depth();
        if (at == 0) return true;
        if (array_at(at)) return players_at(at) && (players_kept_ == 0 || value.is_object());
        const std::string& key = key_at(at);
        switch (at) {
            case 1: return one_of(key, {"allPlayers", "activePlayer", "gameData"});
            case 2:
                if (key_at(1) == "activePlayer") {
                    return value.is_string() &&
                           one_of(key, {"riotId", "riotIdGameName", "riotIdTagLine", "summonerName", "error"});
                }
                return key_at(1) == "gameData" && key == "gameStats";
            case 3:
                if (players_at(2)) {
                    if (key == "isLocalPlayer") return value.is_boolean() && value.get<bool>();
                    return value.is_string() && one_of(key, {"team", "riotId", "riotIdGameName", "summonerName",
                                                             "displayName", "puuid", "summonerId"});
                }
                return key_at(1) == "gameData" && !array_at(2) && key_at(2) == "gameStats" &&
                       (value.is_string() || value.is_number_integer()) && one_of(key, {"gameId", "matchId", "gameID"});
            default: return false;
        }
    }

    // Stores `value` where it is read, or leaves it out; a member left out also removes an
    // earlier member of that name, as the last of equal names is the one that counts.
    json* store(json&& value) {
        if (depth() == 0) {
            document = std::move(value);
            return &document;
        }
        Frame& parent = frames_.back();
        if (!parent.node) return nullptr;
        const bool keep = wanted(value);
        if (parent.array) {
            if (!keep) return nullptr;
            parent.node->push_back(std::move(value));
            if (players_at(depth())) ++players_kept_;
            return &parent.node->back();
        }
        if (!keep) {
            parent.node->erase(parent.key);
            return nullptr;
        }
        return &((*parent.node)[parent.key] = std::move(value));
    }

    bool scalar(json&& value) {
        store(std::move(value));
        return true;
    }

    bool open(json&& container) {
        const bool array = container.is_array();
        json* node = store(std::move(container));
        if (array && depth() == 1 && frames_.back().key == "allPlayers") players_kept_ = 0;
        frames_.push_back({node, array, {}});
        return true;
    }

    bool close() {
        const Frame frame = std::move(frames_.back());
        frames_.pop_back();
        // A player of which nothing was kept is dropped, unless it is the first.
        if (frame.node && players_at(depth()) && players_kept_ > 1 &&
            (frame.array || frame.node->empty())) {
            frames_.back().node->erase(frames_.back().node->size() - 1);
            --players_kept_;
        }
        return true;
    }

    std::vector<Frame> frames_;
    std::size_t players_kept_ = 0;
};

}  // namespace

std::optional<json> parse_live_data(std::string_view body, std::size_t max_depth) {
    // The parser would skip a byte order mark, and takes a NUL byte for the end of the text;
    // one JSON text admits neither (a NUL in a string must be escaped).
    if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::string> rewritten;
    if (!scan(body, max_depth, rewritten)) return std::nullopt;
    NeededMembers reader;
    if (!json::sax_parse(rewritten ? std::string_view(*rewritten) : body, &reader, json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
        return std::nullopt;
    }
    return std::move(reader.document);
}

}  // namespace vokara::lol
