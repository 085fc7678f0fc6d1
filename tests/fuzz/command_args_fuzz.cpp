// Fuzzes reading the `mode` argument from a page payload: every payload gives the string
// held under "mode" or an argument error in its fixed frame.
#include "lib/command_args.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto payload = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (payload.is_discarded()) return 0;

    for (const std::string_view command : {"set_close_behavior", "set_tray_icon_state"}) {
        const auto result = vokara::read_string_arg(command, "mode", payload);
        if (const auto* mode = std::get_if<std::string>(&result)) {
            if (!payload.is_object() || payload.at("mode") != *mode) std::abort();
        } else {
            const std::string prefix = "invalid args `mode` for command `" + std::string(command) + "`: ";
            if (std::get<vokara::CommandArgError>(result).message.rfind(prefix, 0) != 0) std::abort();
        }
    }
    (void)vokara::describe_json_value(payload);
    return 0;
}
