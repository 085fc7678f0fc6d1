#pragma once
// The desktop shell the host logic talks to: application builder, run events, windows,
// managed state, menus, tray icons, exit, async tasks and the page invoke bridge.
// `Shell` holds the logic shared by every backend; a backend (Qt, or a test fake)
// derives from it and implements the protected hooks.

#include "config/app_context.h"
#include "config/command_authority.h"
#include "lib/icon_image.h"
#include "shell/invoke_request.h"
#include "shell/responder.h"
#include "shell/task_pool.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara {

class Shell;

/// The custom scheme and host under which the application's own content is served:
/// pages of the app live at "vokara://localhost/...".
inline constexpr const char* APP_SCHEME = "vokara";
inline constexpr const char* APP_HOST = "localhost";
/// "vokara://localhost", the application's own origin.
inline constexpr const char* APP_ORIGIN = "vokara://localhost";

/// An error of a shell operation, with a human-readable text.
struct ShellError {
    std::string message;
};

/// Either a value or a `ShellError`.
template <class T>
class Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(ShellError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const ShellError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ShellError> v_;
};

// ---------------------------------------------------------------------------------
// Page calls

/// One page call as the shell hands it to a command handler.
struct CommandCall {
    std::string name;                       ///< the command name, exactly as sent
    InvokePayload payload = nlohmann::json::object();
    std::string window_label;               ///< label of the calling window
    std::string webview_label;              ///< label of the calling web view
    CallerOrigin origin;                    ///< the calling page (kind and URL)
    Responder responder;                    ///< answers the page once
    Shell* app = nullptr;                   ///< the application the call belongs to
    std::vector<CommandGrant> grants;       ///< what the access check resolved (built-ins only)
};

/// The origin of a page at `url`: LocalPage exactly when `is_local_page_url` says it is
/// on APP_ORIGIN, RemotePage otherwise; `url` is kept either way.
CallerOrigin classify_origin(std::string_view url);

// ---------------------------------------------------------------------------------
// Run events

/// A close request's handle: `prevent_close` keeps the window open. A request whose
/// handle is never used goes on and the window closes.
class CloseRequest {
public:
    CloseRequest() : prevented_(std::make_shared<bool>(false)) {}
    void prevent_close() const { *prevented_ = true; }
    bool prevented() const { return *prevented_; }

private:
    std::shared_ptr<bool> prevented_;
};

/// The event loop is running; windows exist and the setup hook has returned.
struct ReadyEvent {};

/// Something happened to the window `label`.
struct WindowEvent {
    enum class Kind {
        CloseRequested, ///< the user (or the system) asks to close it; see `close_request`
        Destroyed,      ///< it has closed for good
    };
    std::string label;
    Kind kind = Kind::CloseRequested;
    CloseRequest close_request; ///< meaningful for CloseRequested only
};

/// The loop is about to end: with a code when the application asked to exit,
/// without one when the last window is gone. It is never held back.
struct ExitRequestedEvent {
    std::optional<int> code;
};

/// The loop has ended; delivered once, last.
struct ExitEvent {
    int code = 0;
};

using RunEvent = std::variant<ReadyEvent, WindowEvent, ExitRequestedEvent, ExitEvent>;

// ---------------------------------------------------------------------------------
// Menus and tray

/// A menu entry (plain, no accelerator unless given).
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

/// A menu listing its items top to bottom.
struct Menu {
    std::vector<MenuItem> items;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

/// A pointer event on a tray icon.
struct TrayPointerEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    std::string tray_id;
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
    double x = 0, y = 0; ///< screen position, when known
};

using MenuListener = std::function<void(Shell& app, const std::string& item_id)>;
using TrayPointerHandler = std::function<void(Shell& app, const TrayPointerEvent& event)>;

/// What a tray icon is created with.
struct TraySettings {
    std::string id;
    std::optional<IconImage> icon;
    std::string tooltip;
    std::optional<Menu> menu;
    /// Whether a left click opens the menu; off: only the right button opens it.
    bool menu_on_left_click = true;
    /// Joins the application-wide list of menu listeners when the tray is created.
    MenuListener menu_handler;
    /// Kept under `id`: receives this tray's pointer events only.
    TrayPointerHandler pointer_handler;
};

// ---------------------------------------------------------------------------------
// Handles

/// A window looked up by label. Every request goes to the event loop; false when the
/// window is gone or the request failed.
class Window {
public:
    const std::string& label() const { return label_; }
    bool show() const;
    bool hide() const;
    bool set_focus() const;
    bool minimize() const;
    bool unminimize() const;
    bool is_minimized() const;
    bool is_visible() const;
    std::string title() const;

private:
    friend class Shell;
    Window(Shell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
    Shell* shell_;
    std::string label_;
};

/// A tray icon looked up by id; it stays registered until the application ends.
class TrayIcon {
public:
    const std::string& id() const { return id_; }
    /// Shows `icon`, or no picture for none; an error leaves the earlier picture.
    std::optional<ShellError> set_icon(std::optional<IconImage> icon) const;

private:
    friend class Shell;
    TrayIcon(Shell* shell, std::string id) : shell_(shell), id_(std::move(id)) {}
    Shell* shell_;
    std::string id_;
};

// ---------------------------------------------------------------------------------
// Builder

/// The setup hook: runs once on the main thread after the configured windows exist.
/// Returns an error text, or none for success; an error is fatal (exit 101).
using SetupHook = std::function<std::optional<std::string>(Shell& app)>;
/// The command handler for every call that is not a built-in command. Returns whether it
/// handled the name; for false the shell rejects with "Command NAME not found".
using CommandHandler = std::function<bool(CommandCall call)>;
/// Handles built-in ("plugin:GROUP|COMMAND") calls that passed the access check. Returns
/// whether it handled the command; for false the shell rejects with
/// "Command COMMAND not found" (COMMAND being the command part).
using BuiltinCommandHandler =
    std::function<bool(const std::string& group, const std::string& command, CommandCall call)>;
/// Receives every run event, on the main thread.
using RunEventHandler = std::function<void(Shell& app, const RunEvent& event)>;

/// The hooks a shell is built with; unset hooks keep their defaults (setup succeeds,
/// no command is handled).
struct ShellHooks {
    SetupHook setup;
    CommandHandler command_handler;
    BuiltinCommandHandler builtin_handler;
};

/// Makes a backend's shell from the hooks and the context.
using ShellFactory = std::function<Expected<std::unique_ptr<Shell>>(ShellHooks, AppContext)>;

/// Collects the hooks, then builds the application through a backend's factory.
class AppBuilder {
public:
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& builtin_handler(BuiltinCommandHandler handler);
    const ShellHooks& hooks() const { return hooks_; }

    /// Builds the application; an error is the backend's reason.
    Expected<std::unique_ptr<Shell>> build(AppContext context, const ShellFactory& factory) &&;

private:
    ShellHooks hooks_;
};

// ---------------------------------------------------------------------------------
// The shell

class Shell {
public:
    virtual ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Takes the calling thread as the main thread and runs the event loop. The loop's
    /// ready step creates every configured window, calls the setup hook, then delivers
    /// `ReadyEvent`. A failure there writes "Failed to setup app: " + text (for the setup
    /// hook the text starts "error encountered during setup hook: ") to stderr and ends
    /// with FATAL_EXIT_CODE. Returns the exit code once the loop has ended, after
    /// `ExitEvent` was delivered and the async and ordered tasks were stopped (see TaskPool).
    int run(RunEventHandler on_event);

    /// The configuration the application was built from.
    const AppContext& context() const { return context_; }

    // Managed state ------------------------------------------------------------------

    /// Registers `value` as the state of type T; when one is registered already, the
    /// first stays and `value` is discarded (false).
    template <class T>
    bool manage(std::shared_ptr<T> value);
    /// The registered state of type T, or null.
    template <class T>
    std::shared_ptr<T> try_state() const;

    // Windows ------------------------------------------------------------------------

    /// The window `label`, or none.
    std::optional<Window> get_window(std::string_view label);

    // Menus --------------------------------------------------------------------------

    Expected<MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                        std::optional<std::string> accelerator = std::nullopt);
    Expected<Menu> create_menu(std::vector<MenuItem> items);
    /// Appends to the application-wide menu listeners (every menu of the app).
    void on_menu_event(MenuListener listener);

    // Tray ---------------------------------------------------------------------------

    /// Creates and shows a tray icon; it stays registered under `settings.id` until the
    /// application ends. An id already in use is an error.
    Expected<TrayIcon> create_tray_icon(TraySettings settings);
    std::optional<TrayIcon> tray_by_id(std::string_view id);
    /// Whether the desktop has a notification area to put a tray icon in.
    bool is_system_tray_available() const;

    /// The application's default window icon (`AppContext::default_icon`), or none.
    std::optional<IconImageRef> default_window_icon() const;

    /// The per-user data folder (created with mode 0700) that holds the web profile and
    /// any host files; empty when the backend has none.
    std::string data_dir() const { return data_directory(); }

    // Exit and tasks -----------------------------------------------------------------

    /// Delivers `ExitRequestedEvent{code}` and ends the loop with `code` (main thread).
    void request_exit(int code);
    /// Runs `task` on a worker thread. Tasks not started at exit are dropped (their
    /// responders reject) and running ones get a grace period (see TaskPool); false when
    /// the application is already ending.
    bool spawn_task(std::function<void()> task);
    /// Runs `task` on the one ordered worker: ordered tasks run one at a time, in the order
    /// they were spawned, off the main thread. At exit the queued ones still run within
    /// the grace period; false when the application is already ending.
    bool spawn_ordered_task(std::function<void()> task);

    // The invoke bridge --------------------------------------------------------------

    /// Routes one page call (main thread): `CommandAuthority::authorize_invoke` first;
    /// refused calls reject with the refusal text; built-in commands go to the built-in
    /// handler, others to the command handler, each rejecting with its "not found" text
    /// when unhandled. A handler that throws rejects the call with the exception's text.
    void handle_invoke(CommandCall call);

    /// Delivers an answer to the page under the request's id (any thread).
    using PostReply = std::function<void(std::int64_t id, const InvokeReply& reply)>;

    /// Handles one message of the page's invoke entry (main thread), sent by the page at
    /// `page_url` in window `label` (see `read_invoke_request`): a request becomes a call
    /// for `handle_invoke`, answered through `post`; an invalid request with an id is
    /// rejected with INVALID_INVOKE_REQUEST; a message without one is dropped. Nothing
    /// escapes: whatever the text, the message ends in one answer or none.
    void handle_page_message(std::string_view text, const std::string& label, std::string_view page_url,
                             PostReply post);

protected:
    Shell(ShellHooks hooks, AppContext context);

    // Called by the backend ------------------------------------------------------------

    /// The loop's ready step; call once from inside the running loop.
    void loop_ready();
    /// A close request of window `label`; true when it goes on (not prevented).
    bool window_close_requested(const std::string& label);
    /// Window `label` has closed; when no window remains, the exit request without a
    /// code follows and the loop ends with 0.
    void window_destroyed(const std::string& label);
    void deliver_menu_event(const std::string& item_id);
    void deliver_tray_pointer_event(const TrayPointerEvent& event);
    /// For backends whose loop is driven from outside (test fakes): sets the run-event
    /// handler without entering a loop.
    void set_run_event_handler(RunEventHandler on_event) { on_event_ = std::move(on_event); }
    /// Stops the async and the ordered tasks (run does this after the loop).
    void stop_tasks() {
        tasks_.shutdown();
        ordered_tasks_.shutdown();
    }

    // Backend hooks --------------------------------------------------------------------

    /// Runs the event loop until `end_event_loop`; calls `loop_ready` once it runs.
    virtual int run_event_loop() = 0;
    virtual void end_event_loop(int code) = 0;
    virtual std::optional<ShellError> create_window(const MainWindowConfig& config) = 0;
    virtual bool window_show(const std::string& label) = 0;
    virtual bool window_hide(const std::string& label) = 0;
    virtual bool window_set_focus(const std::string& label) = 0;
    virtual bool window_minimize(const std::string& label) = 0;
    virtual bool window_unminimize(const std::string& label) = 0;
    virtual bool window_is_minimized(const std::string& label) = 0;
    virtual bool window_is_visible(const std::string& label) = 0;
    virtual std::string window_title(const std::string& label) = 0;
    /// Validates one item; the native entries are made with the tray.
    virtual std::optional<ShellError> check_menu_item(const MenuItem&) { return std::nullopt; }
    virtual std::optional<ShellError> check_menu(const Menu&) { return std::nullopt; }
    virtual std::optional<ShellError> create_tray(const TraySettings& settings) = 0;
    virtual std::optional<ShellError> set_tray_picture(const std::string& id,
                                                       const std::optional<IconImage>& icon) = 0;
    virtual bool system_tray_available() const = 0;
    virtual std::string data_directory() const { return {}; }

private:
    friend class Window;
    friend class TrayIcon;
    void deliver(const RunEvent& event);
    void reject_unhandled(const Responder& responder, const std::string& text);

    ShellHooks hooks_;
    AppContext context_;
    RunEventHandler on_event_;
    std::set<std::string, std::less<>> windows_;
    std::vector<MenuListener> menu_listeners_;
    std::map<std::string, TrayPointerHandler, std::less<>> trays_;
    mutable std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    bool ending_ = false;
    TaskPool tasks_;
    TaskPool ordered_tasks_{1, std::chrono::seconds(3), TaskPool::AtShutdown::FinishQueued};
};

template <class T>
bool Shell::manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
}

template <class T>
std::shared_ptr<T> Shell::try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
}

} // namespace vokara
