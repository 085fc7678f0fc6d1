#pragma once
// A scriptable in-memory shell backend for unit tests of host logic.
//
//   FakeShell shell(hooks, context);
//   shell.start(handler);            // ready step: windows, setup hook, ReadyEvent
//   shell.close_window("main");      // a close request; see windows["main"]
//   auto reply = shell.invoke_page("set_close_behavior", {{"mode", "quit"}});
//   shell.click_tray("main-tray", vokara::MouseButton::Left, vokara::MouseButtonState::Up);
//
// Everything runs on the calling thread except tasks (real worker threads); use
// `wait_reply` for calls answered by a task.

#include "shell/shell.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vokara::testing {

/// A reply a page call got; shared so a task may fill it in later.
struct PageReply {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InvokeReply> replies; // more than one would be a fault
    std::vector<std::int64_t> ids;    // the request id each reply was posted under

    std::optional<InvokeReply> first() {
        std::lock_guard lock(mutex);
        if (replies.empty()) return std::nullopt;
        return replies.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return replies.size();
    }
    /// Waits up to `timeout` for the first reply.
    std::optional<InvokeReply> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return !replies.empty(); });
        if (replies.empty()) return std::nullopt;
        return replies.front();
    }
};

class FakeShell : public Shell {
public:
    struct FakeWindow {
        std::string title;
        bool visible = true;
        bool minimized = false;
        bool focused = false;
        bool closed = false;
        int show_calls = 0, hide_calls = 0, focus_calls = 0, unminimize_calls = 0, minimize_calls = 0;
    };
    struct FakeTray {
        TraySettings settings;
        std::optional<IconImage> picture; // current picture
        int picture_sets = 0;
    };

    FakeShell(ShellHooks hooks, AppContext context) : Shell(std::move(hooks), std::move(context)) {}
    ~FakeShell() override { stop_tasks(); }

    /// The shell's factory form, for code that builds through AppBuilder.
    static ShellFactory factory() {
        return [](ShellHooks hooks, AppContext context) -> Expected<std::unique_ptr<Shell>> {
            return std::unique_ptr<Shell>(new FakeShell(std::move(hooks), std::move(context)));
        };
    }

    /// Runs the ready step without a blocking loop. Returns false when it was fatal
    /// (then `exit_code` is FATAL_EXIT_CODE).
    bool start(RunEventHandler on_event = {}) {
        set_run_event_handler(std::move(on_event));
        loop_ready();
        return !exit_code.has_value();
    }

    /// The user asks to close `label`; true when it closed.
    bool close_window(const std::string& label) {
        if (!window_close_requested(label)) return false;
        windows[label].closed = true;
        windows[label].visible = false;
        window_destroyed(label);
        return true;
    }

    void activate_menu_item(const std::string& id) { deliver_menu_event(id); }

    void pointer(const TrayPointerEvent& event) { deliver_tray_pointer_event(event); }
    void click_tray(const std::string& tray_id, MouseButton button, MouseButtonState state,
                    TrayPointerEvent::Kind kind = TrayPointerEvent::Kind::Click) {
        TrayPointerEvent e;
        e.tray_id = tray_id;
        e.kind = kind;
        e.button = button;
        e.button_state = state;
        deliver_tray_pointer_event(e);
    }

    /// Invokes `name` as the page at `url` in window `window` would.
    std::shared_ptr<PageReply> invoke_page(std::string name, InvokePayload payload = nlohmann::json::object(),
                                           std::string window = MAIN_WINDOW_LABEL,
                                           std::string url = std::string(APP_ORIGIN) + "/index.html") {
        auto reply = std::make_shared<PageReply>();
        CommandCall call;
        call.name = name;
        call.payload = std::move(payload);
        call.window_label = window;
        call.webview_label = window;
        call.origin = classify_origin(url);
        call.responder = Responder(
            [reply](InvokeReply r) {
                {
                    std::lock_guard lock(reply->mutex);
                    reply->replies.push_back(std::move(r));
                }
                reply->changed.notify_all();
            },
            name);
        handle_invoke(std::move(call));
        return reply;
    }

    /// Sends `text` as the page's invoke entry in window `window` at `url` would.
    std::shared_ptr<PageReply> page_message(std::string_view text, std::string window = MAIN_WINDOW_LABEL,
                                            std::string url = std::string(APP_ORIGIN) + "/index.html") {
        auto reply = std::make_shared<PageReply>();
        handle_page_message(text, window, url, [reply](std::int64_t id, const InvokeReply& r) {
            {
                std::lock_guard lock(reply->mutex);
                reply->replies.push_back(r);
                reply->ids.push_back(id);
            }
            reply->changed.notify_all();
        });
        return reply;
    }

    // Exposed hooks for tests that drive the shared logic directly.
    using Shell::deliver_menu_event;
    using Shell::deliver_tray_pointer_event;
    using Shell::loop_ready;
    using Shell::stop_tasks;
    using Shell::window_close_requested;
    using Shell::window_destroyed;

    // Recorded backend state; tests may set the failure knobs before acting.
    std::map<std::string, FakeWindow> windows;
    std::map<std::string, FakeTray> trays;
    std::optional<int> exit_code;
    bool tray_available = true;
    std::string data_dir_path; // what data_dir() answers
    std::optional<std::string> fail_window_creation;
    std::optional<std::string> fail_menu_item; // fails items whose id equals this
    bool fail_menu = false;
    bool fail_tray = false;
    bool fail_set_picture = false;
    std::vector<std::string> calls; // backend hook calls in order, e.g. "create_window:main"

protected:
    int run_event_loop() override {
        loop_ready();
        return exit_code.value_or(0);
    }
    void end_event_loop(int code) override {
        calls.push_back("end_event_loop:" + std::to_string(code));
        if (!exit_code) exit_code = code;
    }
    std::optional<ShellError> create_window(const MainWindowConfig& config) override {
        calls.push_back("create_window:" + config.label);
        if (fail_window_creation) return ShellError{*fail_window_creation};
        FakeWindow w;
        w.title = config.title;
        w.visible = config.visible;
        windows[config.label] = w;
        return std::nullopt;
    }
    FakeWindow* find(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() || it->second.closed ? nullptr : &it->second;
    }
    bool window_show(const std::string& label) override {
        calls.push_back("show:" + label);
        auto* w = find(label);
        if (!w) return false;
        ++w->show_calls;
        w->visible = true;
        return true;
    }
    bool window_hide(const std::string& label) override {
        calls.push_back("hide:" + label);
        auto* w = find(label);
        if (!w) return false;
        ++w->hide_calls;
        w->visible = false;
        w->focused = false;
        return true;
    }
    bool window_set_focus(const std::string& label) override {
        calls.push_back("focus:" + label);
        auto* w = find(label);
        if (!w) return false;
        ++w->focus_calls;
        w->focused = true;
        return true;
    }
    bool window_minimize(const std::string& label) override {
        calls.push_back("minimize:" + label);
        auto* w = find(label);
        if (!w) return false;
        ++w->minimize_calls;
        w->minimized = true;
        return true;
    }
    bool window_unminimize(const std::string& label) override {
        calls.push_back("unminimize:" + label);
        auto* w = find(label);
        if (!w) return false;
        ++w->unminimize_calls;
        w->minimized = false;
        return true;
    }
    bool window_is_minimized(const std::string& label) override {
        auto* w = find(label);
        return w && w->minimized;
    }
    bool window_is_visible(const std::string& label) override {
        auto* w = find(label);
        return w && w->visible;
    }
    std::string window_title(const std::string& label) override {
        auto* w = find(label);
        return w ? w->title : std::string();
    }
    std::optional<ShellError> check_menu_item(const MenuItem& item) override {
        calls.push_back("menu_item:" + item.id);
        if (fail_menu_item && *fail_menu_item == item.id) return ShellError{"menu item failed: " + item.id};
        return std::nullopt;
    }
    std::optional<ShellError> check_menu(const Menu&) override {
        calls.push_back("menu");
        if (fail_menu) return ShellError{"menu failed"};
        return std::nullopt;
    }
    std::optional<ShellError> create_tray(const TraySettings& settings) override {
        calls.push_back("create_tray:" + settings.id);
        if (fail_tray) return ShellError{"tray failed"};
        trays[settings.id] = FakeTray{settings, settings.icon, 0};
        return std::nullopt;
    }
    std::optional<ShellError> set_tray_picture(const std::string& id, const std::optional<IconImage>& icon) override {
        calls.push_back("set_tray_picture:" + id);
        if (fail_set_picture) return ShellError{"picture failed"};
        auto it = trays.find(id);
        if (it == trays.end()) return ShellError{"no tray " + id};
        it->second.picture = icon;
        ++it->second.picture_sets;
        return std::nullopt;
    }
    bool system_tray_available() const override { return tray_available; }
    std::string data_directory() const override { return data_dir_path; }
};

} // namespace vokara::testing
