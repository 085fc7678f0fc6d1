#pragma once
// One message of the page's invoke entry, as the bridge carries it to the host:
//   {"id": integer, "cmd": text, "kind": "json" | "bytes", "args": value}
// "kind" defaults to "json" and "args" (for "json") to an empty object; for "bytes",
// "args" is the Base64 text of the raw bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara {

/// A call's arguments: the JSON value the page passed (an empty object when it passed
/// none), or raw bytes when it passed an ArrayBuffer or typed array.
using InvokePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

/// A well-formed call: answered under `id`.
struct InvokeRequest {
    std::int64_t id = 0;
    std::string command;
    InvokePayload payload = nlohmann::json::object();
};

/// A message whose id could be read but which is no valid call: answered under `id`
/// with the rejection INVALID_INVOKE_REQUEST.
struct InvalidInvokeRequest {
    std::int64_t id = 0;
};

/// What one page message is. `std::monostate`: there is no id to answer under (not an
/// object, or no integer "id" that fits 64 bits), so the message is dropped. A message
/// that is not one JSON text (cut short, trailing text, a NUL byte, an escaped lone
/// surrogate) is an InvalidInvokeRequest when such an "id" of the top-level object comes
/// before the fault.
using PageMessage = std::variant<std::monostate, InvokeRequest, InvalidInvokeRequest>;

/// The rejection text of an InvalidInvokeRequest.
inline constexpr const char* INVALID_INVOKE_REQUEST = "invalid invoke request";

/// Reads one page message. Any text is accepted and nothing throws but running out of
/// memory: a request needs a string "cmd", a "kind" that is absent, "json" or
/// "bytes", and for "bytes" an "args" text of valid Base64.
PageMessage read_invoke_request(std::string_view text);

} // namespace vokara
