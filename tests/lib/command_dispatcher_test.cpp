/*
 * Tests the app's own commands through a started host shell: the close-behaviour and tray-mode
 * setters, game detection, and refresh-token storage. It also tests the rules around them: the ACL
 * by window and page URL, calls made before setup, broken state locks, and tasks run off the
 * caller's thread. Most tests call invoke_page and read either the reply already given or one they
 * wait for, and compare its JSON text, where a rejection is a JSON-encoded string. The token tests
 * register a store before start(), backed either by files under a temporary folder or by a keyring
 * fake that holds each write until it is unlocked.
 */
#include "host_fixture.h"

#include "game_detection/lol/match_reader.h"
#include "lib/file_token_backend.h"
#include "lib/refresh_token_store.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vokara {
namespace {

using testing::StartedHost;

// A payload that is not JSON. The cases show setters rejecting it with the bytes-payload text,
// while detect_lol_client and clear_refresh_token accept it.
const InvokePayload BYTES = std::vector<std::uint8_t>{1, 2, 3};

InvokePayload json(const char* text) { return nlohmann::json::parse(text); }

// Error answers are JSON strings, so rejection("x") is the text "\"x\"", quotes included.
std::string rejection(const std::string& text) { return nlohmann::json(text).dump(); }

/// One call and what it must answer and leave behind.
struct CommandCase {
    const char* name;
    const char* command;
    InvokePayload payload;
    bool ok;
    std::string answer; // the JSON text of the answer
    // The quit_on_close value stored before the call, so that both a change and the absence of one
    // can be seen.
    bool start_quit_on_close = false;
    std::optional<bool> end_quit_on_close; // unchanged when absent
    std::optional<TrayIconMode> shown;     // the tray picture after the call; unchanged when absent
};

// The full rejection for a bad `mode` argument, formed as the common prefix followed by the given
// cause.
std::string invalid_mode(const std::string& command, const std::string& cause)
{
    return rejection("invalid args `mode` for command `" + command + "`: " + cause);
}

std::vector<CommandCase> command_cases()
{
    // The close cases show that only exactly "quit" stores true. Any other string stores false:
    // "Quit", "quit " and "" all start from true and end false. A rejected call keeps the start
    // value, as CloseNoMode (true) and CloseNotObject (false) show.
    const std::string scb = "set_close_behavior", stis = "set_tray_icon_state";
    const std::string missing_scb = invalid_mode(scb, "command set_close_behavior missing required key mode");
    const std::string missing_stis = invalid_mode(stis, "command set_tray_icon_state missing required key mode");
    using M = TrayIconMode;
    // detect_lol_client ignores its arguments, even a bytes payload. An unknown name must match
    // exactly to be found, and the not-found text repeats the name as sent.
    return {
        {"CloseQuit", "set_close_behavior", json(R"({"mode":"quit"})"), true, "null", false, true},
        {"CloseTrayMinimize", "set_close_behavior", json(R"({"mode":"tray_minimize"})"), true, "null", true, false},
        {"CloseQuitCapitals", "set_close_behavior", json(R"({"mode":"Quit"})"), true, "null", true, false},
        {"CloseQuitBlank", "set_close_behavior", json(R"({"mode":"quit "})"), true, "null", true, false},
        {"CloseEmpty", "set_close_behavior", json(R"({"mode":""})"), true, "null", true, false},
        {"CloseHostKeysIgnored", "set_close_behavior", json(R"({"mode":"quit","state":null,"app":0})"), true, "null",
         false, true},
        {"CloseNoMode", "set_close_behavior", json("{}"), false, missing_scb, true, true},
        {"CloseNotObject", "set_close_behavior", json(R"(["quit"])"), false, missing_scb, false, false},
        {"CloseNull", "set_close_behavior", json(R"({"mode":null})"), false,
         invalid_mode(scb, "invalid type: null, expected a string"), false, false},
        {"CloseBytes", "set_close_behavior", BYTES, false,
         invalid_mode(scb, "command set_close_behavior expected a value for key mode but the IPC call used a bytes "
                           "payload"),
         true, true},
        {"TrayVoice", "set_tray_icon_state", json(R"({"mode":"voice"})"), true, "null", false, {}, M::Voice},
        {"TrayMuted", "set_tray_icon_state", json(R"({"mode":"muted"})"), true, "null", false, {}, M::Muted},
        {"TrayDefault", "set_tray_icon_state", json(R"({"mode":"default"})"), true, "null", false, {}, M::Default},
        {"TrayEmpty", "set_tray_icon_state", json(R"({"mode":""})"), true, "null", false, {}, M::Default},
        {"TrayCapitalVoice", "set_tray_icon_state", json(R"({"mode":"Voice"})"), true, "null", false, {}, M::Default},
        {"TrayOther", "set_tray_icon_state", json(R"({"mode":"talking"})"), true, "null", false, {}, M::Default},
        {"TrayNumber", "set_tray_icon_state", json(R"({"mode":1})"), false,
         invalid_mode(stis, "invalid type: integer `1`, expected a string")},
        {"TrayNoMode", "set_tray_icon_state", json(R"({"Mode":"voice"})"), false, missing_stis},
        {"ClientAnyArgs", "detect_lol_client", json(R"({"mode":1})"), true, R"({"running":false})"},
        {"ClientBytes", "detect_lol_client", BYTES, true, R"({"running":false})"},
        {"UnknownCase", "Set_close_behavior", json(R"({"mode":"quit"})"), false,
         rejection("Command Set_close_behavior not found")},
        {"UnknownLonger", "detect_lol_clients", json("{}"), false, rejection("Command detect_lol_clients not found")},
        {"UnknownShorter", "set_tray_icon_stat", json(R"({"mode":"voice"})"), false,
         rejection("Command set_tray_icon_stat not found")},
        {"UnknownPrefixCase", "Plugin:app|name", json("{}"), false, rejection("Command Plugin:app|name not found")},
    };
}

class DispatchCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DispatchCommand, AnswersAndChangesStateExactly)
{
    const CommandCase& c = GetParam();
    StartedHost host;
    ASSERT_TRUE(host.start());
    // A mode other than the one under test, so a change (or its absence) shows.
    apply_tray_icon_mode(host.shell, TrayIconMode::Muted);
    // The stored mode is set to match the painted Muted picture, so a call that changes nothing
    // leaves both still reading Muted.
    host.state()->tray_mode.store(TrayIconMode::Muted);
    host.state()->quit_on_close.store(c.start_quit_on_close);
    // A call that must not repaint is checked by this count staying the same, which catches even a
    // repaint with an identical picture.
    const int sets_before = host.tray().picture_sets;

    const auto reply = host.shell.invoke_page(c.command, c.payload)->first();
    // first() takes a reply already given. An empty result means the command did not answer before
    // invoke_page returned.
    ASSERT_TRUE(reply) << "answered synchronously";
    EXPECT_EQ(reply->ok, c.ok);
    // If a real game client runs here, the expected {"running":false} cannot hold, so the case is
    // skipped rather than failed.
    if (std::string(c.command) == "detect_lol_client" && reply->ok && reply->json == R"({"running":true})")
        GTEST_SKIP() << "a game client runs on this machine";
    EXPECT_EQ(reply->json, c.answer);

    // With no end value given, the start value must survive the call.
    EXPECT_EQ(host.state()->quit_on_close.read(), c.end_quit_on_close.value_or(c.start_quit_on_close));
    if (c.shown) {
        EXPECT_EQ(host.tray().picture, testing::expected_picture(*c.shown));
        EXPECT_EQ(host.state()->tray_mode.read(), *c.shown);
    } else {
        EXPECT_EQ(host.tray().picture_sets, sets_before);
        EXPECT_EQ(host.state()->tray_mode.read(), TrayIconMode::Muted);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, DispatchCommand, ::testing::ValuesIn(command_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Broken state locks: the setters still answer null and still paint the tray, but they store
// nothing.
TEST(DispatchCommand, BrokenLocksStoreNothingButStillAnswerAndPaint)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    auto state = host.state();
    state->quit_on_close.mark_broken();
    state->tray_mode.mark_broken();

    auto close = host.shell.invoke_page("set_close_behavior", json(R"({"mode":"quit"})"))->first();
    EXPECT_EQ(close->json, "null");
    // The value is read through lock() and is still false after asking for "quit", so the store
    // was skipped.
    EXPECT_EQ(state->quit_on_close.lock().operator*(), false);

    auto tray = host.shell.invoke_page("set_tray_icon_state", json(R"({"mode":"voice"})"))->first();
    EXPECT_EQ(tray->json, "null");
    EXPECT_EQ(host.tray().picture, testing::expected_picture(TrayIconMode::Voice));
    // The picture shows Voice while the stored mode stays Default, so painting and storing are
    // independent steps.
    EXPECT_EQ(state->tray_mode.lock().operator*(), TrayIconMode::Default);
}

TEST(DispatchCommand, OnlyTheAppsOwnPageInTheMainWindowReachesTheHost)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    struct Caller {
        const char* window;
        const char* url;
    };
    for (const Caller& caller : {Caller{"main", "http://127.0.0.1:9/index.html"}, Caller{"main", "vokara://localhost.evil/"},
                                 Caller{"other", "vokara://localhost/index.html"}}) {
        for (const char* command : {"set_close_behavior", "get_refresh_token", "detect_lol_client"}) {
            auto reply = host.shell.invoke_page(command, json(R"({"mode":"quit"})"), caller.window, caller.url)->first();
            ASSERT_TRUE(reply);
            EXPECT_FALSE(reply->ok) << command << " from " << caller.window << " " << caller.url;
            EXPECT_EQ(reply->json, rejection(std::string("Command ") + command + " not allowed by ACL"));
        }
    }
    // No rejected set_close_behavior reached the state, so it keeps its false value.
    EXPECT_EQ(host.state()->quit_on_close.read(), false);
}

TEST(DispatchCommand, SettersBeforeSetupAnswerTheMissingStateText)
{
    // The shell is never started, so no state is managed. Both setters answer with the
    // missing-state text, which names their field `state`.
    testing::FakeShell shell(testing::host_hooks(), testing::host_test_context());
    for (const char* command : {"set_close_behavior", "set_tray_icon_state"}) {
        auto reply = shell.invoke_page(command, json(R"({"mode":"quit"})"))->first();
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->json, rejection(std::string("state not managed for field `state` on command `") + command +
                                         "`. You must call `.manage()` before using this command"));
    }
}

TEST(DispatchCommand, DeclinedNamesLeaveTheResponderToTheShell)
{
    int answers = 0;
    CommandCall call;
    call.name = "detect_lol_matchs";
    call.responder = Responder([&](InvokeReply) { ++answers; }, call.name);
    Responder kept = call.responder;
    // An unknown name makes dispatch_command return false without answering. The shell can still
    // reject the call through its kept copy, and the callback then runs exactly once.
    EXPECT_FALSE(dispatch_command(std::move(call)));
    EXPECT_FALSE(kept.answered());
    kept.reject(nlohmann::json("by the shell"));
    EXPECT_EQ(answers, 1);
}

TEST(DetectLolMatch, EachCallRunsAsItsOwnTaskAndIsAnsweredOnce)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    // Two calls with an ignored argument and a bytes payload, each spawned as its own task and
    // awaited for up to 30 seconds.
    auto first = host.shell.invoke_page("detect_lol_match", json(R"({"ignored":true})"));
    auto second = host.shell.invoke_page("detect_lol_match", BYTES);
    for (const auto& reply : {first, second}) {
        const auto answer = reply->wait(std::chrono::seconds(30));
        ASSERT_TRUE(answer);
        // Without a live-data service the answer is the not-available rejection. Any ok answer
        // means this machine has one, so the test is skipped.
        if (answer->ok) GTEST_SKIP() << "a live-data service answers on this machine";
        EXPECT_EQ(answer->json, rejection(std::string(lol::LOL_ERROR_NOT_AVAILABLE)));
    }
    // Tasks are stopped before counting, so no task is still running that could add a second
    // answer after the check.
    host.shell.stop_tasks();
    EXPECT_EQ(first->count(), 1u);
    EXPECT_EQ(second->count(), 1u);
}

TEST(DetectLolMatch, ATaskThatCannotRunRejectsInsteadOfHanging)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    // Once tasks are stopped, a new detect_lol_match cannot be spawned. It must be rejected at
    // once, which is why first() already holds the answer.
    host.shell.stop_tasks(); // the application is ending
    auto reply = host.shell.invoke_page("detect_lol_match")->first();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json, rejection("Command detect_lol_match ended without an answer"));
}

// ---------------------------------------------------------------------------------
// Refresh-token commands

class RefreshTokenCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place and creates the folder. folder_ itself is left for
        // the file backend to create, and TheFileIsPrivate finds it there after a write.
        std::string pattern = (std::filesystem::temp_directory_path() / "vokara-dispatch.XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        folder_ = root_ / "vokara-client";
        // Registered before setup_app, so it stays: the file store alone, under a temp dir.
        host_.shell.manage(
            std::make_shared<RefreshTokenStore>(nullptr, std::make_unique<FileTokenBackend>(folder_)));
        ASSERT_TRUE(host_.start());
    }
    // Removes the whole temporary tree, including the token file and its folder.
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Waits for the answer whatever thread gives it. With no answer, the EXPECT records the
    // failure and a default reply keeps the caller's checks running.
    InvokeReply call(const char* command, InvokePayload payload = nlohmann::json::object())
    {
        auto reply = host_.shell.invoke_page(command, std::move(payload))->wait();
        EXPECT_TRUE(reply);
        return reply.value_or(InvokeReply{});
    }

    StartedHost host_;
    std::filesystem::path root_, folder_;
};

TEST_F(RefreshTokenCommands, StoreReadAndClear)
{
    struct Step {
        const char* command;
        InvokePayload payload;
        bool ok;
        std::string answer;
    };
    const std::string missing = rejection(
        "invalid args `token` for command `set_refresh_token`: command set_refresh_token missing required key token");
    const std::vector<Step> steps{
        {"get_refresh_token", json("{}"), true, R"({"token":null})"},
        {"set_refresh_token", json(R"({"token":"abc.def"})"), true, "null"},
        {"get_refresh_token", json(R"({"token":"ignored"})"), true, R"({"token":"abc.def"})"},
        {"set_refresh_token", json("{}"), false, missing},
        {"set_refresh_token", json(R"({"token":5})"), false,
         rejection("invalid args `token` for command `set_refresh_token`: invalid type: integer `5`, expected a "
                   "string")},
        {"get_refresh_token", json("{}"), true, R"({"token":"abc.def"})"},
        {"set_refresh_token", json(R"({"token":"r\"2\u00e9"})"), true, "null"},
        {"get_refresh_token", json("{}"), true, R"({"token":"r\"2é"})"},
        {"clear_refresh_token", json("{}"), true, "null"},
        {"get_refresh_token", json("{}"), true, R"({"token":null})"},
        {"clear_refresh_token", BYTES, true, "null"},
    };
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Both standard streams are captured around every step, so output from any of these calls is
    // searched.
    for (const Step& step : steps) {
        const InvokeReply reply = call(step.command, step.payload);
        EXPECT_EQ(reply.ok, step.ok) << step.command;
        EXPECT_EQ(reply.json, step.answer) << step.command;
    }
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("abc.def"), std::string::npos) << "the token is never printed";
}

TEST_F(RefreshTokenCommands, TheFileIsPrivate)
{
    ASSERT_TRUE(call("set_refresh_token", json(R"({"token":"secret-1"})")).ok);
    struct stat file {}, folder {};
    ASSERT_EQ(::stat((folder_ / "refresh-token").c_str(), &file), 0);
    ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permissions: read and write for
    // the owner alone on the file, and full access for the owner alone on its folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST(RefreshTokenCommandsFailure, AFailedWriteIsReportedNotSwallowed)
{
    StartedHost host;
    // A folder below a regular file cannot be created.
    host.shell.manage(std::make_shared<RefreshTokenStore>(
        nullptr, std::make_unique<FileTokenBackend>("/dev/null/vokara-client")));
    ASSERT_TRUE(host.start());
    auto reply = host.shell.invoke_page("set_refresh_token", json(R"({"token":"t"})"))->wait();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    // The store answers a fixed rejection instead of ok, and the text does not include the token.
    EXPECT_EQ(reply->json, rejection("failed to store the refresh token"));
}

/// A keyring that holds every write until `open` (as one waiting for the user to unlock
/// it would), and records what it was asked in order.
class WaitingKeyring : public TokenBackend {
public:
    // State that the test and the backend both reach, since the store owns the backend itself. The
    // mutex guards every field, including the log that the tasks' thread writes.
    struct Shared {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::optional<std::string> token;
        std::vector<std::string> log;

        // `open` is set under the lock and waiters are notified after it is released, which wakes
        // any write held in write().
        void unlock()
        {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    explicit WaitingKeyring(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Only writes wait. Reads and clears answer at once, and every call appends its entry to the
    // log.
    ReadResult read() override
    {
        std::lock_guard lock(shared_->mutex);
        shared_->log.push_back("read");
        return {true, shared_->token};
    }
    // After the 10-second bound the write goes ahead anyway, so a test that never unlocks still
    // ends.
    bool write(const std::string& token) override
    {
        std::unique_lock lock(shared_->mutex);
        // Bounded, so a store that runs on the caller's thread fails the test instead of hanging it.
        shared_->opened.wait_for(lock, std::chrono::seconds(10), [&] { return shared_->open; });
        shared_->log.push_back("write " + token);
        shared_->token = token;
        return true;
    }
    bool clear() override
    {
        std::lock_guard lock(shared_->mutex);
        shared_->log.push_back("clear");
        shared_->token.reset();
        return true;
    }

private:
    std::shared_ptr<Shared> shared_;
};

class RefreshTokenCommandsOffTheMainThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.shell.manage(std::make_shared<RefreshTokenStore>(nullptr, std::make_unique<WaitingKeyring>(keyring)));
        ASSERT_TRUE(host.start());
    }
    // Declared before `host`, so the shared state is built first and outlives the host's
    // destruction.
    std::shared_ptr<WaitingKeyring::Shared> keyring = std::make_shared<WaitingKeyring::Shared>();
    StartedHost host;
};

TEST_F(RefreshTokenCommandsOffTheMainThread, AWaitingKeyringHoldsUpNoOtherCallAndTheOrderIsKept)
{
    // Each invoke_page returns at once while the write waits in the keyring.
    auto set = host.shell.invoke_page("set_refresh_token", json(R"({"token":"t1"})"));
    auto get = host.shell.invoke_page("get_refresh_token");
    auto clear = host.shell.invoke_page("clear_refresh_token");
    auto get_again = host.shell.invoke_page("get_refresh_token");
    // The calls have returned while the keyring waits; the window's other commands answer.
    EXPECT_EQ(set->count(), 0u);
    // The get has no answer yet either, because ordered tasks keep it queued behind the waiting
    // write.
    EXPECT_EQ(get->count(), 0u);
    // Meanwhile a command that does not use the store answers synchronously, so the window is not
    // held up.
    EXPECT_EQ(host.shell.invoke_page("set_close_behavior", json(R"({"mode":"quit"})"))->first()->json, "null");
    keyring->unlock();

    EXPECT_EQ(set->wait()->json, "null");
    EXPECT_EQ(get->wait()->json, R"({"token":"t1"})");
    EXPECT_EQ(clear->wait()->json, "null");
    EXPECT_EQ(get_again->wait()->json, R"({"token":null})");
    // Locked because the log is written by the tasks' thread. The log shows that the calls reached
    // the keyring in the order they were sent.
    std::lock_guard lock(keyring->mutex);
    EXPECT_EQ(keyring->log, (std::vector<std::string>{"write t1", "read", "clear", "read"}));
}

TEST_F(RefreshTokenCommandsOffTheMainThread, AWriteReceivedBeforeExitIsStillMade)
{
    // Two writes queued behind a keyring that is still locked.
    auto first = host.shell.invoke_page("set_refresh_token", json(R"({"token":"t1"})"));
    auto second = host.shell.invoke_page("set_refresh_token", json(R"({"token":"t2"})"));
    // The keyring opens only once the shell has begun to stop (it takes no more tasks).
    std::thread unlock([&] {
        while (host.shell.spawn_ordered_task([] {})) std::this_thread::yield();
        // Reached only after spawn_ordered_task starts returning false, meaning the shell has
        // begun to stop, and only then are the writes let through.
        keyring->unlock();
    });
    // stop_tasks begins while both writes still wait on the keyring. The writes must still be
    // carried out rather than dropped.
    host.shell.stop_tasks();
    unlock.join();
    EXPECT_EQ(first->first()->json, "null");
    EXPECT_EQ(second->first()->json, "null");
    std::lock_guard lock(keyring->mutex);
    // The stored "t2" shows that both writes ran and in the order they were received.
    EXPECT_EQ(keyring->token, "t2");
}

} // namespace
} // namespace vokara
