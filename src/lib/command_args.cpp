/*
 * Builds the error answers for command arguments. read_string_arg looks up one string member and
 * returns either its text or a CommandArgError. arg_error wraps each cause as "invalid args `KEY`
 * for command `COMMAND`: CAUSE", and describe_json_value names the offending value inside those
 * causes.
 */
#include "lib/command_args.h"

namespace vokara {
namespace {

CommandArgError arg_error(std::string_view command, std::string_view key, const std::string& cause)
{
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(cause);
    return CommandArgError{std::move(text)};
}

} // namespace

// Names a value's kind and, for scalars, shows the value: 5 gives "integer `5`", true gives
// "boolean `true`", while arrays and objects give only "sequence" or "map". A discarded value
// falls through to "unknown value".
std::string describe_json_value(const nlohmann::json& value)
{
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
    case T::number_unsigned: return "integer `" + value.dump() + "`";
    case T::number_float: return "floating point `" + value.dump() + "`";
    // The string is dumped with its quotes and escapes, and invalid UTF-8 is replaced rather than
    // thrown on.
    case T::string: return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
    }
    return "unknown value";
}

StringArgResult read_string_arg(std::string_view command, std::string_view key, const nlohmann::json& payload)
{
    std::string missing = "command ";
    missing.append(command).append(" missing required key ").append(key);
    // A payload that is not an object, such as null or an array, is reported as a missing key, the
    // same as an absent member.
    if (!payload.is_object()) return arg_error(command, key, missing);
    // Keys compare byte for byte; nlohmann's find on a std::string key is exact.
    const auto found = payload.find(std::string(key));
    if (found == payload.end()) return arg_error(command, key, missing);
    // For example, {"name":5} with key "name" gives "invalid args `name` for command `CMD`:
    // invalid type: integer `5`, expected a string".
    if (!found->is_string())
        return arg_error(command, key, "invalid type: " + describe_json_value(*found) + ", expected a string");
    return found->get<std::string>();
}

CommandArgError bytes_payload_arg_error(std::string_view command, std::string_view key)
{
    std::string cause = "command ";
    cause.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
    return arg_error(command, key, cause);
}

// Returns plain text, not a CommandArgError, so this message carries no "invalid args" prefix.
std::string state_not_managed_error(std::string_view command, std::string_view key)
{
    std::string text = "state not managed for field `";
    text.append(key).append("` on command `").append(command).append(
        "`. You must call `.manage()` before using this command");
    return text;
}

} // namespace vokara
