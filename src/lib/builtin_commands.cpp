/*
 * Answers built-in "window" and "app" commands from the calling App. Each handler returns true
 * once it has resolved or rejected the call, and false so the caller reports the command as
 * unknown. Results are sent back as JSON text.
 */
#include "lib/builtin_commands.h"

namespace vokara {
namespace {

void resolve_json(const CommandCall& call, const nlohmann::json& value)
{
    // The replace handler turns invalid UTF-8 in a title or name into U+FFFD instead of throwing.
    // ensure_ascii false keeps non-ASCII text raw.
    call.responder.resolve(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool window_command(const std::string& command, const CommandCall& call)
{
    // The name check comes before the window lookup, so an unknown command returns false without a
    // rejection.
    if (command != "title" && command != "is_visible" && command != "is_minimized") return false;
    const std::optional<Window> window = call.app->get_window(call.window_label);
    // A missing window still counts as handled; the call is rejected with a JSON string.
    if (!window) {
        call.responder.reject(nlohmann::json("window not found"));
        return true;
    }
    if (command == "title") resolve_json(call, window->title());
    else if (command == "is_visible") resolve_json(call, window->is_visible());
    else resolve_json(call, window->is_minimized());
    return true;
}

bool app_command(const std::string& command, const CommandCall& call)
{
    const AppContext& context = call.app->context();
    if (command == "name") resolve_json(call, context.product_name);
    else if (command == "version") resolve_json(call, context.version);
    else if (command == "identifier") resolve_json(call, context.identifier);
    else if (command == "shell_version") resolve_json(call, SHELL_VERSION);
    else return false;
    return true;
}

} // namespace

bool dispatch_builtin_command(const std::string& group, const std::string& command, CommandCall call)
{
    // Without an app there is nothing to answer from, so every command falls through as unknown.
    if (!call.app) return false;
    if (group == "window") return window_command(command, call);
    if (group == "app") return app_command(command, call);
    return false;
}

} // namespace vokara
