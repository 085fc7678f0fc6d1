// The match reader against a local HTTPS fake of the game's live-data service, served with
// a self-signed certificate made for another name at test time.
#include "game_detection/lol/match_reader.h"

#include "live_data_fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <variant>
#include <vector>

// Passed to posix_spawn so that each child starts with this process's environment.
extern char** environ;

namespace vokara::lol {
namespace {

using namespace std::chrono_literals;

// The written record of a detection that found nothing; the HTTP error scenarios must produce this
// rather than an error.
constexpr std::string_view EMPTY_ANSWER =
    R"({"matchDetected":false,"teammatesDetected":false,"matchId":null,"participantIds":[],"localPlayer":null,"teammates":[]})";
constexpr std::string_view MATCH_ANSWER =
    R"({"matchDetected":true,"teammatesDetected":true,"matchId":"4711","participantIds":["p-me","p-ally"],"localPlayer":{"playerName":"Me#1","playerId":"p-me"},"teammates":[{"playerName":"Ally#2","playerId":"p-ally"}]})";

// Folds both outcomes into one string, with the same "error: " prefix as error(), so one EXPECT_EQ
// can compare either kind.
std::string answer(const std::variant<LolMatchDetection, std::string>& result) {
    if (const auto* error = std::get_if<std::string>(&result)) return "error: " + *error;
    return write_lol_match_detection(std::get<LolMatchDetection>(result));
}

std::string error(std::string_view text) { return "error: " + std::string(text); }

// argv points into the strings held by args, so args must outlive the call. posix_spawn does no
// PATH search, so argv[0] must be a path. Returns -1 if the spawn fails.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Runs a child with stdout and stderr sent to /dev/null and waits for it. It returns the exit
// code, or -1 if the spawn or the wait fails or the child did not exit normally.
int run(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = spawn(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback listener that never accepts: connections to it stay queued and can be counted.
struct LoopbackTrap {
    int fd = -1;
    std::uint16_t port = 0;

    // The zeroed sin_port is port 0, so the kernel picks a free port, which getsockname reads
    // back. On any failure, fd is -1 and port stays 0.
    LoopbackTrap() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        port = ntohs(address.sin_port);
    }
    ~LoopbackTrap() {
        if (fd >= 0) close(fd);
    }
    // Waits up to 100 ms; a listening socket becomes readable only once a connection is queued.
    bool has_pending_connection() const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 100) > 0;
    }
};

// The port is closed again when probe is destroyed, so after return nothing is listening on it.
std::uint16_t unused_loopback_port() {
    LoopbackTrap probe;  // bound, then released when it goes out of scope
    return probe.port;
}

class FakeLiveClient : public testing::Test {
protected:
    // Makes a temporary directory and a one-day self-signed EC certificate for a name other than
    // the one dialled. It then starts the fake service under node and reads a JSON object that
    // maps each scenario name to a port.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vokara-lol-https-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
        ASSERT_EQ(run({VOKARA_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                       "/CN=not-this-host.invalid", "-keyout", key, "-out", cert}),
                  0);

        // The parent keeps in[1] open for the whole suite as the server's stdin and closes it in
        // TearDownTestSuite before waiting on the child.
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child drops the parent's pipe ends so that it holds only its own.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        server_ = spawn({VOKARA_NODE, VOKARA_FAKE_LIVE_CLIENT, cert, key}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends; with out[1] closed, a server that dies gives
        // end-of-file instead of a hang.
        close(in[0]);
        close(out[1]);
        server_stdin_ = in[1];
        ASSERT_GT(server_, 0);

        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        // Reads one byte at a time up to the first newline. Each wait is bounded at 20 s, and the
        // loop also stops on end-of-file or a read error.
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1) {
            line += c;
        }
        close(out[0]);
        // A partial or broken line parses as a non-object, and the assertion below prints it.
        ports_ = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(ports_.is_object()) << "fake service did not start: " << line;
    }

    // Closes the server's stdin first, then reaps the server, then removes the certificate
    // directory, ignoring any removal error.
    static void TearDownTestSuite() {
        if (server_stdin_ >= 0) close(server_stdin_);
        if (server_ > 0) waitpid(server_, nullptr, 0);
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    // at() throws if the server's map has no port for the scenario.
    static std::uint16_t port(const std::string& scenario) { return ports_.at(scenario).get<std::uint16_t>(); }

    // An exchange that ends by itself gets bounds that a loaded machine never reaches, so its
    // answer is the exchange's own; only the scenarios whose answer is the time-out get a
    // short one (the stalled body long enough for its head to arrive first).
    static LiveClientOptions quick() {
        LiveClientOptions options;
        options.connect_timeout = 10s;
        options.total_timeout = 30s;
        return options;
    }
    static LiveClientOptions for_scenario(const std::string& scenario) {
        LiveClientOptions options = quick();
        // 1 s is enough for the silent scenario to time out; the stalled body gets 5 s so its head
        // arrives before the limit.
        if (scenario == "silent") options.total_timeout = 1000ms;
        if (scenario == "stalled_body") options.total_timeout = 5000ms;
        return options;
    }

    static std::string call(const std::string& scenario) { return call(scenario, for_scenario(scenario)); }
    static std::string call(const std::string& scenario, LiveClientOptions options) {
        return answer(detect_lol_match("127.0.0.1", port(scenario), options));
    }

    // Static members shared by all tests of a suite: they are filled in SetUpTestSuite and
    // released in TearDownTestSuite.
    static inline std::string dir_;
    static inline pid_t server_ = -1;
    static inline int server_stdin_ = -1;
    static inline nlohmann::json ports_;
};

// The certificate is self-signed and names another host, yet the full match record must come back.
TEST_F(FakeLiveClient, ReadsTheMatchDespiteAForeignSelfSignedCertificate) {
    EXPECT_EQ(call("ok"), MATCH_ANSWER);
}

// The echo scenario returns the request it received inside matchId, so this fixes the request
// line, the protocol version and the three header values.
TEST_F(FakeLiveClient, SendsOnePlainHttp11Get) {
    const nlohmann::json record = nlohmann::json::parse(call("echo"));
    EXPECT_EQ(record["matchId"],
              "GET /liveclientdata/allgamedata HTTP/1.1 accept=*/* user-agent=- accept-encoding=-");
}

struct ScenarioCase {
    const char* scenario;
    std::string expected;
};

void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.scenario; }

class FakeLiveClientAnswers : public FakeLiveClient, public testing::WithParamInterface<ScenarioCase> {};

TEST_P(FakeLiveClientAnswers, MapsTheExchangeToItsAnswer) {
    EXPECT_EQ(call(GetParam().scenario), GetParam().expected);
}

// HTTP error statuses give the empty record. A redirect or a silent server counts as not
// available. Empty, malformed, trailing, NUL-holding, truncated or stalled bodies all count as
// invalid JSON.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, FakeLiveClientAnswers,
    testing::Values(
        ScenarioCase{"not_found", std::string(EMPTY_ANSWER)},
        ScenarioCase{"unavailable", std::string(EMPTY_ANSWER)},
        ScenarioCase{"server_error", std::string(EMPTY_ANSWER)},
        ScenarioCase{"redirect", error(LOL_ERROR_NOT_AVAILABLE)},
        ScenarioCase{"silent", error(LOL_ERROR_NOT_AVAILABLE)},
        ScenarioCase{"empty", error(LOL_ERROR_INVALID_JSON)},
        ScenarioCase{"not_json", error(LOL_ERROR_INVALID_JSON)},
        ScenarioCase{"trailing", error(LOL_ERROR_INVALID_JSON)},
        ScenarioCase{"nul_then_text", error(LOL_ERROR_INVALID_JSON)},
        ScenarioCase{"truncated", error(LOL_ERROR_INVALID_JSON)},
        ScenarioCase{"stalled_body", error(LOL_ERROR_INVALID_JSON)}),
    [](const auto& info) { return std::string(info.param.scenario); });

class FakeLiveClientDocuments : public FakeLiveClient,
                                public testing::WithParamInterface<fixtures::LiveDataFixture> {};

// Each fixture is served under the scenario name "fixture/" followed by the fixture's name.
TEST_P(FakeLiveClientDocuments, FindsTheUserInTheGamesOwnDocument) {
    EXPECT_EQ(call(std::string("fixture/") + GetParam().name), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FakeLiveClientDocuments, testing::ValuesIn(fixtures::LIVE_DATA_FIXTURES),
                         [](const auto& info) { return std::string(info.param.name); });

// Connecting to a port with no listener must give the not-available error.
TEST_F(FakeLiveClient, NoListenerIsNotAvailable) {
    EXPECT_EQ(answer(detect_lol_match("127.0.0.1", unused_loopback_port(), quick())),
              error(LOL_ERROR_NOT_AVAILABLE));
}

// The large body carries a 65536-byte participant id (64 × 1024), so it is read in full under the
// default options but rejected under a 16 KiB cap.
TEST_F(FakeLiveClient, BodyAboveTheCapIsNotRead) {
    LiveClientOptions capped = quick();
    capped.max_body_bytes = 16 * 1024;
    EXPECT_EQ(call("large", capped), error(LOL_ERROR_INVALID_JSON));
    EXPECT_EQ(nlohmann::json::parse(call("large"))["participantIds"][0].get<std::string>().size(), 64u * 1024);
}

// Every proxy variable points at the trap. A direct connection still gets the match record, and
// the trap must have no queued connection afterwards.
TEST_F(FakeLiveClient, ProxyVariablesAreIgnored) {
    LoopbackTrap trap;
    ASSERT_GT(trap.port, 0);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(trap.port);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "http_proxy"}) {
        setenv(name, proxy.c_str(), 1);
    }
    // NO_PROXY is removed so that no exclusion rule can keep the proxy from being used.
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    const std::string result = call("ok");
    // Removed right after the call so that later tests run without these variables.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "http_proxy"}) {
        unsetenv(name);
    }
    EXPECT_EQ(result, MATCH_ANSWER);
    EXPECT_FALSE(trap.has_pending_connection());
}

// The silent call waits out its 1 s limit while the other two run. Their answers must not be
// delayed or mixed up, and the silent call still ends with not available.
TEST_F(FakeLiveClient, OverlappingCallsAnswerIndependently) {
    auto first = std::async(std::launch::async, [] { return call("silent"); });
    auto second = std::async(std::launch::async, [] { return call("ok"); });
    auto third = std::async(std::launch::async, [] { return call("not_found"); });
    EXPECT_EQ(second.get(), MATCH_ANSWER);
    EXPECT_EQ(third.get(), EMPTY_ANSWER);
    EXPECT_EQ(first.get(), error(LOL_ERROR_NOT_AVAILABLE));
}

}  // namespace
}  // namespace vokara::lol
