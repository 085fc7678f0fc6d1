#include "lib/command_dispatcher.h"

#include "game_detection/lol/match_reader.h"
#include "game_detection/lol/process_check.h"
#include "lib/app_runtime_state.h"
#include "lib/command_args.h"
#include "lib/refresh_token_store.h"
#include "lib/tray.h"

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace vokara {
namespace {

constexpr std::string_view DETECT_LOL_MATCH = "detect_lol_match";
constexpr std::string_view DETECT_LOL_CLIENT = "detect_lol_client";
constexpr std::string_view SET_CLOSE_BEHAVIOR = "set_close_behavior";
constexpr std::string_view SET_TRAY_ICON_STATE = "set_tray_icon_state";
constexpr std::string_view GET_REFRESH_TOKEN = "get_refresh_token";
constexpr std::string_view SET_REFRESH_TOKEN = "set_refresh_token";
constexpr std::string_view CLEAR_REFRESH_TOKEN = "clear_refresh_token";

void reject_text(const CommandCall& call, const std::string& text) { call.responder.reject(nlohmann::json(text)); }

/// The text argument `key`, or none after the call was rejected with the argument error.
std::optional<std::string> take_string_arg(const CommandCall& call, std::string_view key)
{
    if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload)) {
        reject_text(call, bytes_payload_arg_error(call.name, key).message);
        return std::nullopt;
    }
    StringArgResult read = read_string_arg(call.name, key, std::get<nlohmann::json>(call.payload));
    if (auto* error = std::get_if<CommandArgError>(&read)) {
        reject_text(call, error->message);
        return std::nullopt;
    }
    return std::get<std::string>(std::move(read));
}

template <class T>
std::shared_ptr<T> take_state(const CommandCall& call, std::string_view key)
{
    std::shared_ptr<T> state = call.app ? call.app->template try_state<T>() : nullptr;
    if (!state) reject_text(call, state_not_managed_error(call.name, key));
    return state;
}

void detect_lol_match_command(CommandCall call)
{
    if (!call.app) return reject_text(call, state_not_managed_error(call.name, "app"));
    // Only the responder goes into the task: it outlives nothing the shell tears down,
    // and if the task is dropped or fails before answering the page's promise rejects.
    Responder responder = call.responder;
    call.app->spawn_task([responder] {
        try {
            auto result = lol::detect_lol_match();
            if (auto* detection = std::get_if<lol::LolMatchDetection>(&result))
                responder.resolve(lol::write_lol_match_detection(*detection));
            else
                responder.reject(nlohmann::json(std::get<std::string>(result)));
        } catch (const std::exception& e) {
            responder.reject(nlohmann::json(std::string(e.what())));
        }
    });
}

void detect_lol_client_command(const CommandCall& call)
{
    call.responder.resolve(lol::write_lol_client_status(lol::detect_lol_client()));
}

void set_close_behavior_command(const CommandCall& call)
{
    const std::optional<std::string> mode = take_string_arg(call, "mode");
    if (!mode) return;
    const auto state = take_state<AppRuntimeState>(call, "state");
    if (!state) return;
    // A broken lock stores nothing; the call still succeeds.
    state->quit_on_close.store(*mode == "quit");
    call.responder.resolve("null");
}

void set_tray_icon_state_command(const CommandCall& call)
{
    const std::optional<std::string> mode_text = take_string_arg(call, "mode");
    if (!mode_text) return;
    const auto state = take_state<AppRuntimeState>(call, "state");
    if (!state) return;
    const TrayIconMode mode = tray_icon_mode_from_wire(*mode_text);
    state->tray_mode.store(mode);
    // The lock is released by now; the icon follows the mode even when nothing was stored.
    apply_tray_icon_mode(*call.app, mode);
    call.responder.resolve("null");
}

/// Runs `step` with the refresh-token store on the shell's ordered worker: the keyring
/// may wait for the user to unlock it, which must hold up neither the window nor the tray,
/// and a write followed by a read must answer what was written.
void run_token_step(const CommandCall& call, std::function<void(RefreshTokenStore&, const Responder&)> step)
{
    const auto store = take_state<RefreshTokenStore>(call, "store");
    if (!store) return;
    // Should the application be ending, the task is dropped and the call's responder,
    // released with the call, rejects.
    call.app->spawn_ordered_task(
        [store, responder = call.responder, step = std::move(step)] { step(*store, responder); });
}

void get_refresh_token_command(const CommandCall& call)
{
    run_token_step(call, [](RefreshTokenStore& store, const Responder& responder) {
        RefreshTokenStore::ReadResult read = store.get();
        if (!read.ok) {
            responder.reject(nlohmann::json("failed to read the refresh token"));
            return;
        }
        nlohmann::json answer = nlohmann::json::object();
        answer["token"] = read.token ? nlohmann::json(*read.token) : nlohmann::json(nullptr);
        responder.resolve(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

void set_refresh_token_command(const CommandCall& call)
{
    std::optional<std::string> token = take_string_arg(call, "token");
    if (!token) return;
    run_token_step(call, [token = std::move(*token)](RefreshTokenStore& store, const Responder& responder) {
        if (store.set(token)) responder.resolve("null");
        else responder.reject(nlohmann::json("failed to store the refresh token"));
    });
}

void clear_refresh_token_command(const CommandCall& call)
{
    run_token_step(call, [](RefreshTokenStore& store, const Responder& responder) {
        if (store.clear()) responder.resolve("null");
        else responder.reject(nlohmann::json("failed to clear the refresh token"));
    });
}

} // namespace

bool dispatch_command(CommandCall call)
{
    const std::string_view name = call.name;
    if (name == DETECT_LOL_MATCH) detect_lol_match_command(std::move(call));
    else if (name == DETECT_LOL_CLIENT) detect_lol_client_command(call);
    else if (name == SET_CLOSE_BEHAVIOR) set_close_behavior_command(call);
    else if (name == SET_TRAY_ICON_STATE) set_tray_icon_state_command(call);
    else if (name == GET_REFRESH_TOKEN) get_refresh_token_command(call);
    else if (name == SET_REFRESH_TOKEN) set_refresh_token_command(call);
    else if (name == CLEAR_REFRESH_TOKEN) clear_refresh_token_command(call);
    else return false;
    return true;
}

} // namespace vokara
