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

std::optional<std::int64_t> read_id(const nlohmann::json& message)
{
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    if (id->is_number_integer() && !id->is_number_unsigned()) return id->get<std::int64_t>();
    if (id->is_number_unsigned() && id->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(id->get<std::uint64_t>());
    return std::nullopt;
}

} // namespace

PageMessage read_invoke_request(std::string_view text)
{
    nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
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
