// Reading the page's invoke messages, and what the shell answers for each.
#include "shell/invoke_request.h"

#include "shell/fake_shell.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vokara {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Three results of reading a message: nothing to answer because no usable id was found, an
// invalid-request answer under the id, or a full call.
enum class Outcome { Dropped, Invalid, Request };

// Defaults (id 7, command "cmd", empty object) match most rows, so each row states only where it
// differs.
struct MessageCase {
    const char* name;
    std::string text;
    Outcome outcome;
    std::int64_t id = 7;
    std::string command = "cmd";
    InvokePayload payload = nlohmann::json::object();
    // When nonzero, the payload is checked only by nesting depth, because the expected value for
    // the 200000-level cases is not built.
    std::size_t payload_depth = 0; // instead of `payload`: the depth of the JSON value given
};

// `depth` times `open`, then `inner`, then `depth` times `close`.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close)
{
    // Reserves the exact final size: nested(2, "[", "", "]") needs 2*(1+1)+0 = 4 characters and
    // yields "[[]]".
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Built as a function so the large strings are assembled once, when the suite is instantiated.
std::vector<MessageCase> message_cases()
{
    using O = Outcome;
    // 200000 levels of nesting, far more than a recursive reader or dump could be expected to
    // handle on a normal stack.
    const std::string deep_array = nested(200000, "[", "", "]");
    const std::string deep_object = nested(200000, "{\"a\":", "0", "}");
    // 1 << 20 is 1048576 'n' characters, for a command name of about a megabyte.
    const std::string long_name(1 << 20, 'n');
    return {
        // No id to answer under: dropped.
        {"Empty", "", O::Dropped},
        {"NotJson", "invoke x", O::Dropped},
        {"FaultBeforeId", R"({"cmd":"\ud800","id":7})", O::Dropped},
        {"NulBeforeId", std::string(R"({"cmd":"cmd",)") + '\0' + R"("id":7})", O::Dropped},
        {"TextIdBeforeFault", R"({"id":"7","cmd":"\ud800"})", O::Dropped},
        {"NestedIdBeforeFault", R"({"x":{"id":7},"cmd":"\ud800"})", O::Dropped},
        {"IdInArrayBeforeFault", R"([{"id":7}],"\ud800")", O::Dropped},
        {"IdReplacedBeforeFault", R"({"id":7,"id":null,"cmd":"\ud800"})", O::Dropped},
        {"IdBeyond64BitsBeforeFault", R"({"id":9223372036854775808,"cmd":"\ud800"})", O::Dropped},
        {"FaultInLaterId", R"({"id":7,"cmd":"x","id":"\ud800"})", O::Dropped},
        {"OverflowInLaterId", R"({"id":7,"cmd":"x","id":1e99999})", O::Dropped},
        {"Array", R"([7,"cmd"])", O::Dropped},
        {"Null", "null", O::Dropped},
        {"Text", R"("{\"id\":7}")", O::Dropped},
        {"NoId", R"({"cmd":"cmd"})", O::Dropped},
        {"IdNull", R"({"id":null,"cmd":"cmd"})", O::Dropped},
        {"IdText", R"({"id":"7","cmd":"cmd"})", O::Dropped},
        {"IdFraction", R"({"id":7.5,"cmd":"cmd"})", O::Dropped},
        {"IdExponent", R"({"id":7e0,"cmd":"cmd"})", O::Dropped},
        {"IdBool", R"({"id":true,"cmd":"cmd"})", O::Dropped},
        {"IdArray", R"({"id":[7],"cmd":"cmd"})", O::Dropped},
        {"IdObject", R"({"id":{"id":7},"cmd":"cmd"})", O::Dropped},
        {"IdBeyond64Bits", R"({"id":9223372036854775808,"cmd":"cmd"})", O::Dropped},
        {"DeepArrayAlone", deep_array, O::Dropped},
        // An id but no valid call: answered as invalid.
        {"Truncated", R"({"id":7,"cmd":"cmd")", O::Invalid},
        {"TrailingText", R"({"id":7,"cmd":"cmd"} x)", O::Invalid},
        {"NulThenText", std::string(R"({"id":7,"cmd":"cmd"})") + '\0' + "x", O::Invalid},
        {"NulAtTheEnd", std::string(R"({"id":7,"cmd":"cmd"})") + '\0', O::Invalid},
        {"NulThenASecondMessage", std::string(R"({"id":7,"cmd":"cmd"})") + '\0' + R"({"id":8,"cmd":"cmd"})",
         O::Invalid},
        {"LoneSurrogateInName", R"({"id":7,"cmd":"\ud800"})", O::Invalid},
        {"LoneLowSurrogateInArgs", R"({"id":7,"cmd":"cmd","args":{"mode":"a\udc00b"}})", O::Invalid},
        {"HighSurrogateBeforeLetter", R"({"id":7,"cmd":"cmd","args":["\ud83d\u0041"]})", O::Invalid},
        {"SurrogateAfterDeepArgs", R"({"id":7,"cmd":"cmd","args":[)" + deep_array + R"(,"\ud800"]})", O::Invalid},
        {"LastIdBeforeFault", R"({"id":1,"id":7,"cmd":"\ud800"})", O::Invalid},
        {"NoCmd", R"({"id":7})", O::Invalid},
        {"CmdNumber", R"({"id":7,"cmd":5})", O::Invalid},
        {"CmdNull", R"({"id":7,"cmd":null})", O::Invalid},
        {"CmdArray", R"({"id":7,"cmd":["cmd"]})", O::Invalid},
        {"CmdObject", R"({"id":7,"cmd":{}})", O::Invalid},
        {"CmdBool", R"({"id":7,"cmd":false})", O::Invalid},
        {"KindNumber", R"({"id":7,"cmd":"cmd","kind":1})", O::Invalid},
        {"KindNull", R"({"id":7,"cmd":"cmd","kind":null})", O::Invalid},
        {"KindArray", R"({"id":7,"cmd":"cmd","kind":["json"]})", O::Invalid},
        {"KindObject", R"({"id":7,"cmd":"cmd","kind":{}})", O::Invalid},
        {"KindUnknown", R"({"id":7,"cmd":"cmd","kind":"xml"})", O::Invalid},
        {"KindCapitals", R"({"id":7,"cmd":"cmd","kind":"JSON"})", O::Invalid},
        {"KindEmpty", R"({"id":7,"cmd":"cmd","kind":""})", O::Invalid},
        {"BytesNoArgs", R"({"id":7,"cmd":"cmd","kind":"bytes"})", O::Invalid},
        {"BytesArgsNumber", R"({"id":7,"cmd":"cmd","kind":"bytes","args":5})", O::Invalid},
        {"BytesArgsNull", R"({"id":7,"cmd":"cmd","kind":"bytes","args":null})", O::Invalid},
        {"BytesArgsArray", R"({"id":7,"cmd":"cmd","kind":"bytes","args":[1,2,3]})", O::Invalid},
        {"BytesArgsObject", R"({"id":7,"cmd":"cmd","kind":"bytes","args":{}})", O::Invalid},
        {"BytesNotBase64", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQ$D"})", O::Invalid},
        {"BytesCutShort", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQI"})", O::Invalid},
        {"BytesPaddingInside", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQ==AQ=="})", O::Invalid},
        {"BytesLeadingPadding", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"=AQI"})", O::Invalid},
        {"BytesDashThenOtherText", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQID-x;"})", O::Invalid},
        {"BytesDashBetweenQuads", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQID-AQID"})", O::Invalid},
        {"DeepArrayWithBadCmd", R"({"id":7,"cmd":)" + deep_array + "}", O::Invalid},
        // Calls.
        {"Minimal", R"({"id":7,"cmd":"cmd"})", O::Request},
        {"NegativeId", R"({"id":-3,"cmd":"cmd"})", O::Request, -3},
        {"LargestId", R"({"id":9223372036854775807,"cmd":"cmd"})", O::Request,
         std::numeric_limits<std::int64_t>::max()},
        {"ExplicitJson", R"({"id":7,"cmd":"cmd","kind":"json","args":[1,"2"]})", O::Request, 7, "cmd",
         nlohmann::json::parse(R"([1,"2"])")},
        {"ArgsAnyValue", R"({"id":7,"cmd":"cmd","args":null})", O::Request, 7, "cmd", nlohmann::json(nullptr)},
        {"ExtraMembersIgnored", R"({"id":7,"cmd":"cmd","args":{"mode":"quit"},"x":[{}]})", O::Request, 7, "cmd",
         nlohmann::json{{"mode", "quit"}}},
        {"EmptyName", R"({"id":7,"cmd":""})", O::Request, 7, ""},
        {"SurrogatePair", R"({"id":7,"cmd":"cmd","args":"\ud83d\ude00"})", O::Request, 7, "cmd",
         nlohmann::json("\xF0\x9F\x98\x80")},
        {"Bytes", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQID"})", O::Request, 7, "cmd", Bytes{1, 2, 3}},
        {"BytesPadded", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"/w=="})", O::Request, 7, "cmd", Bytes{255}},
        {"BytesEmpty", R"({"id":7,"cmd":"cmd","kind":"bytes","args":""})", O::Request, 7, "cmd", Bytes{}},
        {"BytesLineBreak", R"({"id":7,"cmd":"cmd","kind":"bytes","args":"AQ\nID"})", O::Request, 7, "cmd",
         Bytes{1, 2, 3}},
        {"HugeName", R"({"id":7,"cmd":")" + long_name + "\"}", O::Request, 7, long_name},
        {"DeepArrayArgs", R"({"id":7,"cmd":"cmd","args":)" + deep_array + "}", O::Request, 7, "cmd", {}, 200000},
        {"DeepObjectArgs", R"({"id":7,"cmd":"cmd","args":)" + deep_object + "}", O::Request, 7, "cmd", {}, 200000},
    };
}

// How many arrays or objects a value's first-child chain holds, walked without recursion.
std::size_t depth(const nlohmann::json& value)
{
    // Walks without recursion. For "[[[]]]" the outer array moves to the middle one (1), then to
    // the innermost (2), and that one is empty, so the pointer becomes null (3). A scalar at the
    // bottom ends the walk without adding a level.
    std::size_t levels = 0;
    // Arrays follow their first element; objects follow the value of their first member.
    for (const nlohmann::json* at = &value; at && at->is_structured(); ++levels)
        at = at->empty() ? nullptr : at->is_array() ? &at->front() : &at->begin().value();
    return levels;
}

class ReadInvokeRequest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReadInvokeRequest, GivesTheCallAnInvalidRequestOrNothing)
{
    const MessageCase& c = GetParam();
    // Each outcome maps to one variant alternative: monostate, InvalidInvokeRequest or
    // InvokeRequest.
    const PageMessage message = read_invoke_request(c.text);
    switch (c.outcome) {
    case Outcome::Dropped:
        EXPECT_TRUE(std::holds_alternative<std::monostate>(message));
        break;
    case Outcome::Invalid:
        ASSERT_TRUE(std::holds_alternative<InvalidInvokeRequest>(message));
        EXPECT_EQ(std::get<InvalidInvokeRequest>(message).id, c.id);
        break;
    case Outcome::Request: {
        ASSERT_TRUE(std::holds_alternative<InvokeRequest>(message));
        const InvokeRequest& request = std::get<InvokeRequest>(message);
        EXPECT_EQ(request.id, c.id);
        // EXPECT_TRUE with == prints only the expression on failure, not a megabyte name or a deep
        // payload.
        EXPECT_TRUE(request.command == c.command);
        // Deep cases are compared by the iterative depth walk alone, not by comparing whole
        // values.
        if (c.payload_depth) {
            ASSERT_TRUE(std::holds_alternative<nlohmann::json>(request.payload));
            EXPECT_EQ(depth(std::get<nlohmann::json>(request.payload)), c.payload_depth);
        } else {
            EXPECT_TRUE(request.payload == c.payload);
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, ReadInvokeRequest, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the shell, as the backend hands each message over.
class PageMessages : public ::testing::Test {
protected:
    // The handler takes only "echo"; returning false for any other name leaves the shell to answer
    // "Command <name> not found".
    void SetUp() override
    {
        ShellHooks hooks;
        hooks.command_handler = [](CommandCall call) {
            if (call.name != "echo") return false;
            // Small values come back as they are; a deep one would recurse in dump().
            const auto* json = std::get_if<nlohmann::json>(&call.payload);
            // A bytes payload answers the quoted word "bytes", an array answers its depth, and
            // anything else answers its own dump.
            if (!json) call.responder.resolve("\"bytes\"");
            else if (json->is_array()) call.responder.resolve(std::to_string(depth(*json)));
            else call.responder.resolve(json->dump());
            return true;
        };
        shell = std::make_unique<testing::FakeShell>(std::move(hooks), AppContext{});
    }
    std::unique_ptr<testing::FakeShell> shell;
};

// Each message must produce exactly one answer under its id, or none when no id could be read. For
// example, "not json" and a text id "1" give zero answers, while the 200000-deep array reaches
// echo and answers "200000".
TEST_F(PageMessages, EachEndsInOneAnswerUnderItsIdOrNone)
{
    struct Case {
        std::string text;
        std::size_t answers;
        bool ok;
        std::string answer;
    };
    // Expected error text as a JSON string, quotes included, matching how answers are carried in
    // `json`.
    const std::string invalid = nlohmann::json("invalid invoke request").dump();
    const std::vector<Case> cases{
        {R"({"id":1,"cmd":"echo","args":{"a":1}})", 1, true, R"({"a":1})"},
        {R"({"id":1,"cmd":"echo","kind":"bytes","args":"AQID"})", 1, true, R"("bytes")"},
        {R"({"id":1,"cmd":"other"})", 1, false, nlohmann::json("Command other not found").dump()},
        {R"({"id":1,"cmd":"echo","kind":5})", 1, false, invalid},
        {R"({"id":1,"cmd":"echo","kind":null})", 1, false, invalid},
        {R"({"id":1,"cmd":"echo","kind":"bytes","args":5})", 1, false, invalid},
        {R"({"id":1,"cmd":"echo","kind":"bytes","args":"%%%%"})", 1, false, invalid},
        {R"({"id":1,"cmd":null})", 1, false, invalid},
        {R"({"id":"1","cmd":"echo"})", 0, false, ""},
        {R"({"id":1,"cmd":"echo","args":{"mode":"\ud800"}})", 1, false, invalid},
        {"not json", 0, false, ""},
        {R"({"id":1,"cmd":"echo","args":)" + nested(200000, "[", "", "]") + "}", 1, true, "200000"},
    };
    for (const Case& c : cases) {
        const auto reply = shell->page_message(c.text);
        // Messages are cut to 80 characters in failure output so the deep case does not print
        // 400000 brackets.
        ASSERT_EQ(reply->count(), c.answers) << c.text.substr(0, 80);
        if (!c.answers) continue;
        // Every answered case is sent with id 1, so the reply must be posted under that id.
        EXPECT_EQ(reply->ids.front(), 1);
        EXPECT_EQ(reply->first()->ok, c.ok) << c.text.substr(0, 80);
        // An empty expected answer skips the text check.
        if (!c.answer.empty()) EXPECT_EQ(reply->first()->json, c.answer) << c.text.substr(0, 80);
    }
}

// A page from the app's own origin reaches the handler with its window and origin attached. A
// foreign origin is refused by the ACL before any handler runs.
TEST(PageMessage, TheCallCarriesTheWindowAndThePagesOrigin)
{
    ShellHooks hooks;
    std::optional<CommandCall> seen;
    hooks.command_handler = [&](CommandCall call) {
        seen = call;
        // Declining the call makes the shell answer "not found", which proves the handler was
        // reached.
        return false;
    };
    testing::FakeShell shell(std::move(hooks), AppContext{});
    const std::string page = std::string(APP_ORIGIN) + "/index.html";
    EXPECT_EQ(shell.page_message(R"({"id":4,"cmd":"x"})", "main", page)->first()->json,
              nlohmann::json("Command x not found").dump());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window_label, "main");
    EXPECT_EQ(seen->webview_label, "main");
    EXPECT_EQ(seen->origin.kind, CallerOrigin::Kind::LocalPage);
    EXPECT_EQ(seen->origin.url, page);

    // Cleared so that the check below shows the handler was never called for the foreign page.
    seen.reset();
    EXPECT_EQ(shell.page_message(R"({"id":5,"cmd":"x"})", "main", "https://elsewhere.example/")->first()->json,
              nlohmann::json("Command x not allowed by ACL").dump());
    EXPECT_FALSE(seen);
}

} // namespace
} // namespace vokara
