// Fuzzes reading the page's invoke messages: any text gives a call, an invalid request
// or nothing, never an exception, and what it gives agrees with the message's members.
#include "shell/invoke_request.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vokara::PageMessage message = vokara::read_invoke_request(text);
    if (std::holds_alternative<std::monostate>(message)) return 0;

    // An id was read, so the text is a JSON object with that integer id.
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_integer()) std::abort();
    const std::int64_t id = std::holds_alternative<vokara::InvokeRequest>(message)
                                ? std::get<vokara::InvokeRequest>(message).id
                                : std::get<vokara::InvalidInvokeRequest>(message).id;
    if (parsed["id"] != id) std::abort();

    if (const auto* request = std::get_if<vokara::InvokeRequest>(&message)) {
        if (!parsed["cmd"].is_string() || parsed["cmd"] != request->command) std::abort();
        const bool bytes = parsed.contains("kind") && parsed["kind"] == "bytes";
        if (bytes != std::holds_alternative<std::vector<std::uint8_t>>(request->payload)) std::abort();
        if (bytes && !parsed["args"].is_string()) std::abort();
    }
    return 0;
}
