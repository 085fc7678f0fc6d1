/*
 * Tests read_string_arg, which takes one string argument out of a JSON payload and produces exact
 * error texts, and the fixed texts for bytes payloads and unmanaged state. Each argument error
 * starts with "invalid args `key` for command `name`: " and then gives a cause. A payload that is
 * not an object reports the key as missing rather than giving a type error.
 */
#include "lib/command_args.h"

#include <gtest/gtest.h>

namespace vokara {
namespace {

// `ok` decides whether `expected` is the read string or the whole error message.
struct ArgCase {
    const char* payload;
    const char* expected; // the value, or the full error text
    bool ok;
};

class ReadModeArg : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ReadModeArg, GivesTheTextOrTheExactError)
{
    const ArgCase& c = GetParam();
    const StringArgResult result = read_string_arg("set_close_behavior", "mode", nlohmann::json::parse(c.payload));
    if (c.ok) {
        // gtest streams the message only when the check fails, so std::get reads the error only
        // when the result holds one.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << std::get<CommandArgError>(result).message;
        EXPECT_EQ(std::get<std::string>(result), c.expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<CommandArgError>(result));
        EXPECT_EQ(std::get<CommandArgError>(result).message, c.expected);
    }
}

// The text for a key that is absent. Key lookup is exact, so "Mode" and "mode " also produce it.
#define MISSING "invalid args `mode` for command `set_close_behavior`: command set_close_behavior missing required key mode"
// Built by string literal concatenation, so `found` must be a literal. For example, TYPE("null")
// ends in "invalid type: null, expected a string".
#define TYPE(found) "invalid args `mode` for command `set_close_behavior`: invalid type: " found ", expected a string"

// The cases show that extra keys are ignored and that a string is returned as given, trailing
// space included. Numbers and booleans are quoted with their value in backticks, while null,
// sequences and maps name only their kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadModeArg,
    ::testing::Values(ArgCase{R"({"mode":"quit"})", "quit", true},
                      ArgCase{R"({"mode":""})", "", true},
                      ArgCase{R"({"mode":"quit ","state":1,"app":2})", "quit ", true},
                      ArgCase{R"({})", MISSING, false},
                      ArgCase{R"({"Mode":"quit"})", MISSING, false},
                      ArgCase{R"({"mode ":"quit"})", MISSING, false},
                      ArgCase{R"([])", MISSING, false},
                      ArgCase{R"("quit")", MISSING, false},
                      ArgCase{R"(null)", MISSING, false},
                      ArgCase{R"({"mode":null})", TYPE("null"), false},
                      ArgCase{R"({"mode":1})", TYPE("integer `1`"), false},
                      ArgCase{R"({"mode":-7})", TYPE("integer `-7`"), false},
                      ArgCase{R"({"mode":1.5})", TYPE("floating point `1.5`"), false},
                      ArgCase{R"({"mode":true})", TYPE("boolean `true`"), false},
                      ArgCase{R"({"mode":["quit"]})", TYPE("sequence"), false},
                      ArgCase{R"({"mode":{"a":1}})", TYPE("map"), false}));

// The bytes text comes back as an error object carrying a message, whereas the state text is
// compared directly as a string.
TEST(CommandArgs, BytesPayloadAndMissingStateTexts)
{
    EXPECT_EQ(bytes_payload_arg_error("set_tray_icon_state", "mode").message,
              "invalid args `mode` for command `set_tray_icon_state`: command set_tray_icon_state expected a value "
              "for key mode but the IPC call used a bytes payload");
    EXPECT_EQ(state_not_managed_error("set_close_behavior", "state"),
              "state not managed for field `state` on command `set_close_behavior`. You must call `.manage()` "
              "before using this command");
}

} // namespace
} // namespace vokara
