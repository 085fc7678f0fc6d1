/*
 * Decides whether the game client is running by searching process names for lower-case needles,
 * with a second listing as a fallback. detect_lol_client passes LOL_CLIENT_PROCESS_NAMES to
 * is_any_process_running, which lists process names afresh and hands them to
 * names_or_fallback_match; run_tasklist starts only when no listed name matched. On Windows the
 * names come from a Toolhelp snapshot and the fallback captures the system tasklist through a
 * pipe; elsewhere the names come from /proc and the fallback yields nothing. Matching is a
 * substring search after UTF-8 repair and ASCII-only lower-casing.
 */
#include "game_detection/lol/process_check.h"

#include "game_detection/lol/utf8_text.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <thread>
#else
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#endif

namespace vokara::lol {

std::string write_lol_client_status(const LolClientStatus& status) {
    return status.running ? R"({"running":true})" : R"({"running":false})";
}

LolClientStatus detect_lol_client() {
    return LolClientStatus{is_any_process_running(LOL_CLIENT_PROCESS_NAMES)};
}

bool is_any_process_running(std::span<const std::string_view> needles) {
    return names_or_fallback_match(list_process_names(), needles, [] { return run_tasklist(); });
}

// Only ASCII letters are folded, and bytes of multi-byte sequences are all 0x80 or above, so they
// pass unchanged; "LeagueClient.exe" becomes "leagueclient.exe". Needles are not lowered here, so
// they must already be lower case.
std::string lowered_for_match(std::string_view text) {
    std::string out = to_valid_utf8(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// This is a substring test, not equality, so a tasklist CSV row such as
// "\"LeagueClient.exe\",\"1234\",..." matches "leagueclient.exe". An empty needle span gives
// false.
bool contains_any_needle(std::string_view haystack, std::span<const std::string_view> needles) {
    const std::string lowered = lowered_for_match(haystack);
    for (const std::string_view needle : needles) {
        if (lowered.find(needle) != std::string::npos) return true;
    }
    return false;
}

#ifdef _WIN32

namespace {

std::string narrow(const wchar_t* wide) {
    // Without WC_ERR_INVALID_CHARS unpaired surrogates become U+FFFD.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating NUL, so 0 means the conversion failed and 1 means an empty
    // name; both give an empty string.
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    // Drops the NUL that the second call wrote at the end.
    out.resize(static_cast<std::size_t>(size) - 1);
    return out;
}

// Closes on scope exit and skips both null and INVALID_HANDLE_VALUE, because the snapshot and
// CreateFileW report failure with the latter.
struct HandleCloser {
    HANDLE handle = nullptr;
    ~HandleCloser() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

}  // namespace

std::vector<std::string> list_process_names() {
    std::vector<std::string> names;
    HandleCloser snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    // A failed snapshot gives an empty list, which leaves the decision to the tasklist fallback.
    if (snapshot.handle == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32W entry{};
    // dwSize must be set before Process32FirstW reads the entry.
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot.handle, &entry); ok;
         ok = Process32NextW(snapshot.handle, &entry)) {
        names.push_back(narrow(entry.szExeFile));
    }
    return names;
}

std::optional<std::string> run_tasklist() {
    // Always the copy in the system folder, never one found through PATH or the working folder.
    wchar_t system_dir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    // GetSystemDirectoryW returns the size it needs when the buffer is too small, so a length of
    // MAX_PATH or more means the path did not fit.
    if (length == 0 || length >= MAX_PATH) return std::nullopt;
    std::wstring program = std::wstring(system_dir, length) + L"\\tasklist.exe";
    // The path is quoted because the folder may contain spaces. /fo csv /nh asks for CSV rows
    // without a header line.
    std::wstring command_line = L"\"" + program + L"\" /fo csv /nh";

    // The handles are made inheritable so the child receives them through bInheritHandles TRUE.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return std::nullopt;
    HandleCloser read_end{out_read}, write_end{out_write};
    // Only the write end is meant for the child; the read end stays with this process.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    // stdin and stderr are both NUL, so the child never waits for input and its errors do not mix
    // into the captured output.
    HandleCloser null_in{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr)};
    HandleCloser null_err{CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr)};

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.handle;
    startup.hStdOutput = out_write;
    startup.hStdError = null_err.handle;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return std::nullopt;
    }
    HandleCloser process{info.hProcess}, thread{info.hThread};
    // The parent's copy of the write end must close once the child has it; otherwise a writer
    // stays open, ReadFile never sees the end of the pipe, and the reader thread blocks forever.
    // Nulling the handle keeps HandleCloser from closing it twice.
    CloseHandle(write_end.handle);
    write_end.handle = nullptr;

    // The pipe is drained on its own thread so that a full pipe cannot stall the child.
    std::string output;
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(out_read, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            output.append(buffer, got);
        }
    });
    const DWORD waited =
        WaitForSingleObject(info.hProcess, static_cast<DWORD>(TASKLIST_TIME_LIMIT.count()));
    // On a timeout or a failed wait, the child is killed and awaited so that its end of the pipe
    // closes and the reader can finish before join.
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    reader.join();
    // Partial output from a run that overran is discarded.
    if (waited != WAIT_OBJECT_0) return std::nullopt;
    return output;
}

#else

namespace {

// Splits on both slash kinds: "/usr/bin/wine" gives "wine", and a path with no slash is returned
// whole.
std::string base_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<std::string> list_process_names() {
    std::vector<std::string> names;
    DIR* proc = opendir("/proc");
    if (!proc) return names;
    while (const dirent* entry = readdir(proc)) {
        const std::string_view pid = entry->d_name;
        // Only all-digit entries are process directories; ".", ".." and "self" are skipped.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        const std::string dir = "/proc/" + std::string(pid);

        // /proc/<pid>/comm is cut to 15 bytes, so the full names come from exe and argv[0].
        char target[4096];
        // readlink does not NUL-terminate, so the returned length is used. A result that fills the
        // whole buffer may be cut short and is skipped. When readlink fails, argv[0] is still
        // tried.
        const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof(target));
        if (length > 0 && static_cast<std::size_t>(length) < sizeof(target)) {
            names.push_back(base_name(std::string_view(target, static_cast<std::size_t>(length))));
        }
        std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
        std::string argv0;
        // Arguments in cmdline are NUL-separated, so reading up to the first NUL gives argv[0]. An
        // empty cmdline adds nothing.
        if (cmdline && std::getline(cmdline, argv0, '\0') && !argv0.empty()) {
            names.push_back(base_name(argv0));
        }
    }
    closedir(proc);
    return names;
}

std::optional<std::string> run_tasklist() {
    // There is no tasklist on this system, and /proc already lists every process, so the
    // fallback has nothing to add; nothing is looked up on PATH.
    return std::nullopt;
}

#endif

}  // namespace vokara::lol
