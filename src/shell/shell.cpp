/*
 * Implements the backend-independent part of the shell: window and tray handles that forward to
 * backend hooks, the builder that hands its hooks to a backend factory, the run lifecycle, and the
 * page invoke bridge. `run` stores the event handler and enters the backend loop, which calls back
 * into `loop_ready`, `window_destroyed` and `request_exit`; once the loop returns, `ExitEvent` is
 * delivered and both task pools stop. The `ending_` flag keeps `window_destroyed` and
 * `request_exit` from ending the loop again once an end has begun. Page messages go from
 * `handle_page_message` through `read_invoke_request` into a `CommandCall`, which `handle_invoke`
 * authorizes and routes to the built-in or host handler.
 */
#include "shell/shell.h"

#include "lib/exit_codes.h"

#include <cstdio>
#include <exception>

namespace vokara {

CallerOrigin classify_origin(std::string_view url) {
    // The URL is copied into the origin whatever its kind, so handlers can still read a remote
    // page's address.
    return CallerOrigin{is_local_page_url(url) ? CallerOrigin::Kind::LocalPage : CallerOrigin::Kind::RemotePage,
                        std::string(url)};
}

// ---------------------------------------------------------------------------------

bool Window::show() const { return shell_->window_show(label_); }
// A handle holds only the shell pointer and the label, so each call resolves the window at call
// time through a backend hook.
bool Window::hide() const { return shell_->window_hide(label_); }
bool Window::set_focus() const { return shell_->window_set_focus(label_); }
bool Window::minimize() const { return shell_->window_minimize(label_); }
bool Window::unminimize() const { return shell_->window_unminimize(label_); }
bool Window::is_minimized() const { return shell_->window_is_minimized(label_); }
bool Window::is_visible() const { return shell_->window_is_visible(label_); }
std::string Window::title() const { return shell_->window_title(label_); }

// Forwards to the backend under this tray's id.
std::optional<ShellError> TrayIcon::set_icon(std::optional<IconImage> icon) const {
    return shell_->set_tray_picture(id_, icon);
}

// ---------------------------------------------------------------------------------

AppBuilder& AppBuilder::setup(SetupHook hook) {
    // Each setter replaces any hook given earlier; only the last one is kept.
    hooks_.setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    hooks_.command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::builtin_handler(BuiltinCommandHandler handler) {
    hooks_.builtin_handler = std::move(handler);
    return *this;
}

// Callable only on an rvalue builder because the hooks are moved into the factory; a missing
// factory or a `std::exception` thrown by it becomes a `ShellError` instead of propagating.
Expected<std::unique_ptr<Shell>> AppBuilder::build(AppContext context, const ShellFactory& factory) && {
    if (!factory) return ShellError{"no shell backend"};
    try {
        return factory(std::move(hooks_), std::move(context));
    } catch (const std::exception& e) {
        return ShellError{e.what()};
    }
}

// ---------------------------------------------------------------------------------

Shell::Shell(ShellHooks hooks, AppContext context) : hooks_(std::move(hooks)), context_(std::move(context)) {}

// `run` also calls `stop_tasks`; `TaskPool::shutdown` returns at once on a second call, so the
// repeat here has no further effect.
Shell::~Shell() { stop_tasks(); }

int Shell::run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    // `ExitEvent` is delivered before the pools stop, so the handler sees the final code while the
    // workers have not yet been shut down.
    const int code = run_event_loop();
    deliver(ExitEvent{code});
    stop_tasks();
    return code;
}

void Shell::deliver(const RunEvent& event) {
    // With no handler set, such as a test fake before `set_run_event_handler`, events are simply
    // dropped.
    if (on_event_) on_event_(*this, event);
}

void Shell::loop_ready() {
    // Returns void so that `return fatal(...)` both reports and leaves `loop_ready`; `ending_` is
    // set first so that a later `window_destroyed` cannot deliver an exit request or end the loop
    // a second time with 0.
    auto fatal = [this](const std::string& text) {
        std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
        std::fflush(stderr);
        ending_ = true;
        end_event_loop(FATAL_EXIT_CODE);
    };
    const MainWindowConfig& window = context_.main_window;
    if (window.create_at_start) {
        if (auto error = create_window(window)) return fatal(error->message);
        // Only a window the backend actually created is tracked; its destruction, when it is the
        // last window, ends the app.
        windows_.insert(window.label);
    }
    if (hooks_.setup) {
        std::optional<std::string> error;
        try {
            error = hooks_.setup(*this);
        } catch (const std::exception& e) {
            // A throwing setup hook takes the same fatal path as one that returns an error text.
            error = e.what();
        }
        if (error) return fatal("error encountered during setup hook: " + *error);
    }
    // Reached only when window creation and setup both succeeded.
    deliver(ReadyEvent{});
}

bool Shell::window_close_requested(const std::string& label) {
    WindowEvent event{label, WindowEvent::Kind::CloseRequested, CloseRequest{}};
    // `deliver` takes a `RunEvent`, so the event is copied into a temporary variant; the handler's
    // `prevent_close` still reaches `event` because copies of `CloseRequest` share one bool.
    deliver(event);
    return !event.close_request.prevented();
}

void Shell::window_destroyed(const std::string& label) {
    // A label that is not tracked, whether unknown or already destroyed, yields no event, so a
    // repeated destroy is ignored.
    if (windows_.erase(label) == 0) return;
    deliver(WindowEvent{label, WindowEvent::Kind::Destroyed, CloseRequest{}});
    // The last window is gone and no exit is under way: the exit request carries no code and the
    // loop ends with 0.
    if (windows_.empty() && !ending_) {
        ending_ = true;
        deliver(ExitRequestedEvent{std::nullopt});
        end_event_loop(0);
    }
}

void Shell::request_exit(int code) {
    // Once an end has begun, later requests are ignored, so the first code wins.
    if (ending_) return;
    ending_ = true;
    deliver(ExitRequestedEvent{code});
    end_event_loop(code);
}

bool Shell::spawn_task(std::function<void()> task) { return tasks_.spawn(std::move(task)); }

bool Shell::spawn_ordered_task(std::function<void()> task) { return ordered_tasks_.spawn(std::move(task)); }

std::optional<Window> Shell::get_window(std::string_view label) {
    // The set's `std::less<>` comparator lets a `string_view` be looked up without building a
    // string.
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return Window(this, *it);
}

Expected<MenuItem> Shell::create_menu_item(std::string id, std::string text, bool enabled,
                                           std::optional<std::string> accelerator) {
    // The item is built first and then handed to the backend hook for validation; on failure the
    // caller gets the `ShellError`.
    MenuItem item{std::move(id), std::move(text), enabled, std::move(accelerator)};
    if (auto error = check_menu_item(item)) return *error;
    return item;
}

Expected<Menu> Shell::create_menu(std::vector<MenuItem> items) {
    Menu menu{std::move(items)};
    if (auto error = check_menu(menu)) return *error;
    return menu;
}

void Shell::on_menu_event(MenuListener listener) {
    // Empty listeners are not stored, so `deliver_menu_event` can call each one without checking
    // it.
    if (listener) menu_listeners_.push_back(std::move(listener));
}

void Shell::deliver_menu_event(const std::string& item_id) {
    // A listener may add listeners; iterate over a snapshot.
    auto listeners = menu_listeners_;
    // Every listener gets every item id, from any menu of the app; filtering by id is left to the
    // listener.
    for (auto& listener : listeners) listener(*this, item_id);
}

Expected<TrayIcon> Shell::create_tray_icon(TraySettings settings) {
    // Duplicates are refused before the backend is asked, so the backend never gets a second icon
    // under the same id.
    if (trays_.count(settings.id)) return ShellError{"a tray icon with id " + settings.id + " already exists"};
    if (auto error = create_tray(settings)) return *error;
    // Recorded only after the backend succeeds, so a failed creation leaves no entry and the id
    // can be tried again.
    trays_[settings.id] = settings.pointer_handler;
    on_menu_event(std::move(settings.menu_handler));
    return TrayIcon(this, settings.id);
}

std::optional<TrayIcon> Shell::tray_by_id(std::string_view id) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return TrayIcon(this, it->first);
}

void Shell::deliver_tray_pointer_event(const TrayPointerEvent& event) {
    auto it = trays_.find(event.tray_id);
    // Events for an unknown tray, or for a tray created without a pointer handler, are dropped.
    if (it == trays_.end() || !it->second) return;
    // The call goes through a copy, which stays valid whatever the handler does to `trays_`.
    auto handler = it->second;
    handler(*this, event);
}

bool Shell::is_system_tray_available() const { return system_tray_available(); }

std::optional<IconImageRef> Shell::default_window_icon() const { return context_.default_icon; }

void Shell::reject_unhandled(const Responder& responder, const std::string& text) {
    // The rejection payload is the text as a JSON string.
    responder.reject(nlohmann::json(text));
}

void Shell::handle_invoke(CommandCall call) {
    // `app` is overwritten with this shell, whatever the caller set.
    call.app = this;
    // Keep a copy: a handler that declines the name has released its call, and the
    // shell still answers it.
    const Responder responder = call.responder;
    const std::string name = call.name;
    try {
        InvokeDecision decision =
            context_.command_authority.authorize_invoke(call.name, call.window_label, call.webview_label, call.origin);
        switch (decision.kind) {
        case InvokeDecision::Kind::Refused:
            responder.reject(nlohmann::json(decision.error));
            return;
        case InvokeDecision::Kind::BuiltIn: {
            const std::string command = decision.command;
            // Grants are attached only to built-in calls, after the authority resolved them.
            call.grants = std::move(decision.grants);
            bool handled = hooks_.builtin_handler &&
                           hooks_.builtin_handler(decision.group, decision.command, std::move(call));
            // The text names only the command part: "plugin:GROUP|COMMAND" left unhandled rejects
            // with "Command COMMAND not found".
            if (!handled) reject_unhandled(responder, "Command " + command + " not found");
            return;
        }
        case InvokeDecision::Kind::Host: {
            bool handled = hooks_.command_handler && hooks_.command_handler(std::move(call));
            // Host commands are named in full in their rejection.
            if (!handled) reject_unhandled(responder, "Command " + name + " not found");
            return;
        }
        }
        // Reached only when the decision kind is none of the three enumerators.
        reject_unhandled(responder, "Command " + name + " not found");
    } catch (const std::exception& e) {
        // Covers throws from the authority and from either handler, answering through the copy
        // taken before the call was moved.
        responder.reject(nlohmann::json(std::string(e.what())));
    }
}

void Shell::handle_page_message(std::string_view text, const std::string& label, std::string_view page_url,
                                PostReply post) {
    // This runs inside the backend's event dispatch, which an exception must never reach.
    try {
        PageMessage message = read_invoke_request(text);
        if (const auto* invalid = std::get_if<InvalidInvokeRequest>(&message)) {
            // An invalid request that carries an id gets a failed reply whose body is the
            // JSON-dumped `INVALID_INVOKE_REQUEST`.
            post(invalid->id, InvokeReply{false, nlohmann::json(INVALID_INVOKE_REQUEST).dump()});
            return;
        }
        auto* request = std::get_if<InvokeRequest>(&message);
        // A message that is neither an invalid request nor a request gets no answer at all.
        if (!request) return;
        CommandCall call;
        call.name = std::move(request->command);
        call.payload = std::move(request->payload);
        call.window_label = label;
        // The window and the web view get the same label.
        call.webview_label = label;
        call.origin = classify_origin(page_url);
        // `post` and the id are captured by value, so the reply can be posted after this returns,
        // from any thread.
        call.responder = Responder([post, id = request->id](InvokeReply reply) { post(id, reply); }, call.name);
        handle_invoke(std::move(call));
    } catch (...) {
    }
}

} // namespace vokara
