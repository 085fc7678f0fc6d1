#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vokara {

/// Why a command's argument could not be read; `message` is the full text the call is
/// rejected with.
struct CommandArgError {
    std::string message;
    friend bool operator==(const CommandArgError&, const CommandArgError&) = default;
};

/// A text argument, or the error the call is rejected with.
using StringArgResult = std::variant<std::string, CommandArgError>;

/// Reads the text argument `key` of `command` from the page's JSON payload: the payload
/// must be an object with the exact key `key` holding a JSON string.
StringArgResult read_string_arg(std::string_view command, std::string_view key, const nlohmann::json& payload);

/// The error for a call whose payload is raw bytes where `key` was expected.
CommandArgError bytes_payload_arg_error(std::string_view command, std::string_view key);

/// The error for `state` (or another host-supplied field) that is not registered.
std::string state_not_managed_error(std::string_view command, std::string_view key);

/// How the JSON reader names a value's kind in type errors: "null", "boolean `true`",
/// "integer `1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

} // namespace vokara
