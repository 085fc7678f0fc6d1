// Fuzzes reading the page's invoke messages against the rules the shell answers by. A
// message that is one JSON text: an object with an integer id that fits 64 bits is a call
// when it has a text "cmd", a "kind" that is absent, "json" or "bytes", and for "bytes"
// Base64 "args"; with the id but not the rest it is answered as invalid under that id;
// without the id it is dropped. A message that is not one JSON text (a NUL byte anywhere
// makes it none) is judged by what comes before its fault alone: replacing the fault and
// all after it changes nothing.
#include "shell/invoke_request.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;

void check(bool rule)
{
    if (!rule) std::abort();
}

std::optional<std::int64_t> id_of(const vokara::PageMessage& message)
{
    if (const auto* request = std::get_if<vokara::InvokeRequest>(&message)) return request->id;
    if (const auto* invalid = std::get_if<vokara::InvalidInvokeRequest>(&message)) return invalid->id;
    return std::nullopt;
}

bool same(const vokara::PageMessage& a, const vokara::PageMessage& b)
{
    return a.index() == b.index() && id_of(a) == id_of(b);
}

// Strict Base64: blanks and line breaks aside, whole quads of the alphabet, with "=" only
// as the padding of the last quad. Gives the number of bytes it stands for.
std::optional<std::size_t> base64_size(std::string_view text)
{
    std::string quads;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') quads += c;
    if (quads.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!quads.empty() && quads.back() == '=') padding = quads[quads.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < quads.size() - padding; ++i) {
        const char c = quads[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (!letter) return std::nullopt;
    }
    return quads.size() / 4 * 3 - padding;
}

// The answer a message that is one JSON text must get.
void check_parsed(const json& parsed, const vokara::PageMessage& message)
{
    std::optional<std::int64_t> id;
    if (const auto member = parsed.is_object() ? parsed.find("id") : parsed.end(); member != parsed.end()) {
        if (member->is_number_unsigned()) {
            if (member->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                id = std::int64_t(member->get<std::uint64_t>());
        } else if (member->is_number_integer()) {
            id = member->get<std::int64_t>();
        }
    }
    check(id_of(message) == id);
    if (!id) return;

    const auto cmd = parsed.find("cmd");
    const auto kind = parsed.find("kind");
    const auto args = parsed.find("args");
    const bool bytes = kind != parsed.end() && *kind == "bytes";
    bool call = cmd != parsed.end() && cmd->is_string() && (kind == parsed.end() || *kind == "json" || bytes);
    std::optional<std::size_t> size;
    if (call && bytes) {
        if (args != parsed.end() && args->is_string()) size = base64_size(args->get_ref<const std::string&>());
        call = size.has_value();
    }
    const auto* request = std::get_if<vokara::InvokeRequest>(&message);
    check(call == (request != nullptr));
    if (!request) return;

    check(request->command == cmd->get_ref<const std::string&>());
    if (bytes) {
        const auto* raw = std::get_if<std::vector<std::uint8_t>>(&request->payload);
        check(raw && raw->size() == *size);
    } else {
        const auto* value = std::get_if<json>(&request->payload);
        check(value && *value == (args == parsed.end() ? json::object() : *args));
    }
}

// Where a text stops being one JSON text: the parser's count of bytes read when it gave up,
// the faulty one included (one past the end when the text ran out).
class Fault final : public nlohmann::json_sax<json> {
public:
    std::size_t read = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        read = position;
        return false;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vokara::PageMessage message = vokara::read_invoke_request(text);

    // The parser takes a NUL byte for the end of the text: a text holding one is never one
    // JSON text, and its first NUL is a fault.
    std::size_t fault = text.find('\0');
    if (fault == std::string_view::npos) {
        const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) {
            check_parsed(parsed, message);
            return 0;
        }
    }
    Fault at;
    if (!json::sax_parse(text, &at)) {
        check(at.read > 0);
        fault = std::min(fault, std::min(at.read - 1, size));
    }
    check(fault <= size);

    // Not one JSON text: the id, if any, is a member of the top-level object read before the fault.
    if (const std::optional<std::int64_t> id = id_of(message)) {
        check(!std::holds_alternative<vokara::InvokeRequest>(message));
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        check(start < fault && text[start] == '{');
        check(text.substr(0, fault).find(std::to_string(*id)) != std::string_view::npos);
    }
    // A control character is a fault wherever it stands.
    const std::string cut = std::string(text.substr(0, fault)) + '\x01';
    check(same(vokara::read_invoke_request(cut), message));
    return 0;
}
