#include "shell/invoke_request.h"

#include <climits>
#include <limits>
#include <memory>
#include <optional>

#include <openssl/evp.h>

namespace vokara {
namespace {

// Strict Base64 (the alphabet, whole quads, padding only at the end); line breaks and
// blanks are skipped, as OpenSSL's decoder does.
std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX) - 80) return std::nullopt;
    // Nothing but the alphabet, padding, blanks and line breaks: the decoder would take a
    // "-" for the end of the data and drop whatever follows it.
    if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n") !=
        std::string::npos)
        return std::nullopt;
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx) return std::nullopt;
    EVP_DecodeInit(ctx.get());
    // The decoder may write a whole quad past the data before it sees the padding.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 80);
    int written = 0, tail = 0;
    if (EVP_DecodeUpdate(ctx.get(), bytes.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0)
        return std::nullopt;
    if (EVP_DecodeFinal(ctx.get(), bytes.data() + written, &tail) < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
    return bytes;
}

// An integer id that fits 64 bits.
std::optional<std::int64_t> integer_id(const nlohmann::json& id)
{
    if (id.is_number_integer() && !id.is_number_unsigned()) return id.get<std::int64_t>();
    if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(id.get<std::uint64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> read_id(const nlohmann::json& message)
{
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    return integer_id(*id);
}

// Reads a message that does not parse as far as it goes, for the top-level "id" met
// before the fault: the page's entry writes the id first, so a fault later in the
// message (a lone surrogate escape in a text, say) still leaves a call to answer.
// The callback keeps nothing of what is read.
std::optional<std::int64_t> id_before_fault(std::string_view text)
{
    using Event = nlohmann::json::parse_event_t;
    std::optional<std::int64_t> id;
    bool id_next = false;
    // The parse fails (that is why we are here); only what the callback saw counts.
    [[maybe_unused]] const nlohmann::json discarded = nlohmann::json::parse(
        text,
        [&](int depth, Event event, nlohmann::json& parsed) {
            // Only the members of a top-level object are read; nested values are skipped whole.
            if (depth == 0) return event == Event::object_start;
            if (depth == 1) {
                if (event == Event::value && id_next) id = integer_id(parsed);
                // The last "id" wins, also when its own value holds the fault.
                id_next = event == Event::key && parsed == "id";
                if (id_next) id.reset();
            }
            return false;
        },
        /*allow_exceptions=*/false);
    return id;
}

} // namespace

PageMessage read_invoke_request(std::string_view text)
{
    // The parser takes a NUL byte for the end of the text; one JSON text holds none unescaped.
    nlohmann::json message = text.find('\0') != std::string_view::npos
                                 ? nlohmann::json(nlohmann::json::value_t::discarded)
                                 : nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        if (const std::optional<std::int64_t> id = id_before_fault(text)) return InvalidInvokeRequest{*id};
        return std::monostate{};
    }
    if (!message.is_object()) return std::monostate{};
    const std::optional<std::int64_t> id = read_id(message);
    if (!id) return std::monostate{};
    const InvalidInvokeRequest invalid{*id};

    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return invalid;
    std::string_view kind = "json";
    if (const auto given = message.find("kind"); given != message.end()) {
        if (!given->is_string()) return invalid;
        kind = given->get_ref<const std::string&>();
    }
    if (kind != "json" && kind != "bytes") return invalid;

    InvokeRequest request;
    request.id = *id;
    request.command = std::move(cmd->get_ref<std::string&>());
    const auto args = message.find("args");
    if (kind == "bytes") {
        if (args == message.end() || !args->is_string()) return invalid;
        std::optional<std::vector<std::uint8_t>> raw = decode_base64(args->get_ref<const std::string&>());
        if (!raw) return invalid;
        request.payload = std::move(*raw);
    } else if (args != message.end()) {
        // Moved, never copied: copying a deeply nested value recurses once per level.
        request.payload = std::move(*args);
    }
    return request;
}

} // namespace vokara
