// The process check against real processes: copies of a harmless program started under the
// game's executable names (and near misses) in a temporary folder.
#include "game_detection/lol/process_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vokara::lol {
namespace {

namespace fs = std::filesystem;

// A copy of /bin/sleep under `file_name`, running until the object goes away. Its argv[0] is
// a neutral "sleep" unless given, so that only the executable's own name can match.
class SleepingCopy {
public:
    SleepingCopy(const fs::path& dir, const std::string& file_name, const std::string& argv0 = "sleep") {
        path_ = dir / file_name;
        fs::copy_file("/bin/sleep", path_, fs::copy_options::overwrite_existing);
        fs::permissions(path_, fs::perms::owner_all);
        std::string zero = argv0;
        std::string seconds = "60";
        char* argv[] = {zero.data(), seconds.data(), nullptr};
        if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        else if (!shows_argv0(argv0)) stop();
    }
    ~SleepingCopy() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool started() const { return pid_ > 0; }

private:
    // posix_spawn returns as soon as the child has replaced its memory, before the kernel has
    // laid out the new program's arguments: /proc/<pid>/cmdline may still be empty then. Waits
    // until it shows `argv0`; false when the program ended or never got there.
    bool shows_argv0(const std::string& argv0) {
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(cmdline, std::ios::binary);
            std::string first;
            if (std::getline(file, first, '\0') && first == argv0) return true;
            if (waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    fs::path path_;
    pid_t pid_ = -1;
};

// Held for one test: another run of these tests on the same machine (a second checkout, a
// second build tree) starts processes named like the game too, and each would see the other's.
class MachineWideLock {
public:
    MachineWideLock() {
        const char* path = "/tmp/vokara-game-process-tests.lock";
        // Opened without O_CREAT first: in a sticky /tmp another user's file cannot be opened
        // with it. A read-only descriptor is enough for flock.
        fd_ = open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) fd_ = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~MachineWideLock() {
        if (fd_ >= 0) close(fd_);
    }
    MachineWideLock(const MachineWideLock&) = delete;
    MachineWideLock& operator=(const MachineWideLock&) = delete;

private:
    int fd_ = -1;
};

class ProcessCheck : public testing::Test {
protected:
    void SetUp() override {
        lock_.emplace();
        char pattern[] = "/tmp/vokara-lol-proc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Nothing else on the machine may look like the game for these tests to mean anything.
        ASSERT_FALSE(is_any_process_running(LOL_CLIENT_PROCESS_NAMES));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        lock_.reset();
    }
    fs::path dir_;
    std::optional<MachineWideLock> lock_;
};

struct RunningCase {
    const char* label;
    const char* file_name;
    bool expected;
};

void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.label; }

class ProcessCheckNames : public ProcessCheck, public testing::WithParamInterface<RunningCase> {};

TEST_P(ProcessCheckNames, FindsTheGameByItsFullExecutableName) {
    SleepingCopy process(dir_, GetParam().file_name);
    ASSERT_TRUE(process.started());
    EXPECT_EQ(is_any_process_running(LOL_CLIENT_PROCESS_NAMES), GetParam().expected);
    EXPECT_EQ(write_lol_client_status(detect_lol_client()),
              GetParam().expected ? R"({"running":true})" : R"({"running":false})");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProcessCheckNames,
    testing::Values(
        RunningCase{"client", "LeagueClient.exe", true},
        RunningCase{"client_ux", "LeagueClientUx.exe", true},
        RunningCase{"game", "League of Legends.exe", true},
        RunningCase{"capitals", "LEAGUECLIENTUX.EXE", true},
        RunningCase{"with_prefix_and_suffix", "old-leagueclient.exe.1", true},
        RunningCase{"letters_before_exe", "LeagueClientUxRender.exe", false},
        RunningCase{"without_exe", "LeagueClient", false},
        RunningCase{"near_miss_spacing", "LeagueofLegends.exe", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProcessCheck, FindsAProgramRunUnderALoaderByItsArgv0) {
    // Like a Windows program under a compatibility loader: the executable is the loader, the
    // first argument carries the program's own path.
    SleepingCopy process(dir_, "loader", "C:\\Riot Games\\League of Legends\\LeagueClient.exe");
    ASSERT_TRUE(process.started());
    EXPECT_TRUE(is_any_process_running(LOL_CLIENT_PROCESS_NAMES));
}

TEST_F(ProcessCheck, LooksAfreshOnEveryCall) {
    SleepingCopy process(dir_, "League of Legends.exe");
    ASSERT_TRUE(process.started());
    EXPECT_TRUE(detect_lol_client().running);
    process.stop();
    EXPECT_FALSE(detect_lol_client().running);
}

TEST_F(ProcessCheck, NoTasklistFallbackOnThisSystem) {
    EXPECT_EQ(run_tasklist(), std::nullopt);
}

}  // namespace
}  // namespace vokara::lol
