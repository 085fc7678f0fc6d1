/*
 * Builds the tray icon with its two-item menu at setup, changes the icon's picture by mode, and
 * decides what closing the main window does. Setup registers AppRuntimeState, whose quit_requested
 * flag the quit menu item and the close handler share: the menu sets it before asking to exit, so
 * that later close requests of the main window are let through instead of hidden. Pointer and menu
 * events reach their handlers through the capture-free lambdas stored in the tray settings, and
 * both ways of showing the window go through show_main_window.
 */
#include "lib/tray.h"

#include "lib/app_runtime_state.h"
#include "lib/microphone_icon.h"
#include "lib/refresh_token_store.h"

namespace vokara {

std::optional<std::string> setup_app(Shell& app)
{
    // A value registered earlier stays; the new one is discarded.
    app.manage(std::make_shared<AppRuntimeState>());
    app.manage(std::shared_ptr<RefreshTokenStore>(RefreshTokenStore::for_current_user(app.data_dir())));

    // Each step returns its error text at once, so a failed menu item leaves the menu and the tray
    // uncreated.
    Expected<MenuItem> show = app.create_menu_item(MENU_ID_SHOW, "Mostrar", true);
    if (!show) return show.error().message;
    Expected<MenuItem> quit = app.create_menu_item(MENU_ID_QUIT, "Sair", true);
    if (!quit) return quit.error().message;
    Expected<Menu> menu = app.create_menu({show.value(), quit.value()});
    if (!menu) return menu.error().message;

    TraySettings settings;
    settings.id = MAIN_TRAY_ID;
    const std::optional<IconImageRef> icon = app.default_window_icon();
    // A missing default icon is reported as setup error text rather than giving a tray with no
    // picture.
    if (!icon) return std::string("default app icon is required for tray");
    settings.icon = icon->copy();
    settings.tooltip = TRAY_TOOLTIP;
    settings.menu = std::move(menu.value());
    // The menu stays off the left button, so the pointer handler can use a left click to show the
    // main window.
    settings.menu_on_left_click = false;
    settings.menu_handler = [](Shell& shell, const std::string& id) { handle_tray_menu_event(shell, id); };
    settings.pointer_handler = [](Shell& shell, const TrayPointerEvent& event) { handle_tray_icon_event(shell, event); };

    Expected<TrayIcon> tray = app.create_tray_icon(std::move(settings));
    if (!tray) return tray.error().message;

    // This looks the tray up again by MAIN_TRAY_ID, so it relies on the id set in the settings
    // above.
    apply_tray_icon_mode(app, TrayIconMode::Default);
    return std::nullopt;
}

void apply_tray_icon_mode(Shell& app, TrayIconMode mode)
{
    const std::optional<TrayIcon> tray = app.tray_by_id(MAIN_TRAY_ID);
    // No tray yet (setup failed or has not run) makes every mode change a no-op.
    if (!tray) return;
    std::optional<IconImage> picture;
    switch (mode) {
    case TrayIconMode::Default:
        // Without a default window icon the picture stays empty and set_icon gets none.
        if (const auto icon = app.default_window_icon()) picture = icon->copy();
        break;
    case TrayIconMode::Voice: picture = paint_microphone_icon(VOICE_ICON_COLOR, false); break;
    // Muted and any value outside the enum, such as a cast byte 3, get the muted microphone.
    case TrayIconMode::Muted:
    default: picture = paint_microphone_icon(MUTED_ICON_COLOR, true); break;
    }
    (void)tray->set_icon(std::move(picture));
}

void show_main_window(Shell& app)
{
    const std::optional<Window> window = app.get_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    window->show();
    // Showing alone leaves a minimised window on the taskbar; bring it back too.
    if (window->is_minimized()) window->unminimize();
    // Focus is given last, once the window is visible and restored.
    window->set_focus();
}

void handle_tray_icon_event(Shell& app, const TrayPointerEvent& event)
{
    if (event.kind == TrayPointerEvent::Kind::Click && event.button == MouseButton::Left &&
        event.button_state == MouseButtonState::Up)
        show_main_window(app);
}

void handle_tray_menu_event(Shell& app, const std::string& item_id)
{
    if (item_id == MENU_ID_SHOW) {
        show_main_window(app);
    } else if (item_id == MENU_ID_QUIT) {
        // The flag is set before the exit request so handle_run_event lets the window's close
        // through; without the state the exit is still requested.
        if (const auto state = app.try_state<AppRuntimeState>()) state->quit_requested.store(true);
        app.request_exit(0);
    }
}

void handle_run_event(Shell& app, const RunEvent& event)
{
    // Only window events matter here; every other kind of run event is ignored.
    const auto* window_event = std::get_if<WindowEvent>(&event);
    if (!window_event) return;
    if (window_event->kind != WindowEvent::Kind::CloseRequested || window_event->label != MAIN_WINDOW_LABEL) return;

    const auto state = app.try_state<AppRuntimeState>();
    if (!state) return;
    if (state->quit_requested.load()) return;
    // A broken lock reads as false: hide rather than quit.
    if (state->quit_on_close.read().value_or(false)) return;

    const std::optional<Window> window = app.get_window(MAIN_WINDOW_LABEL);
    // With a tray, the close is held back and the window hidden; "Mostrar" or a left click on the
    // icon brings it back.
    if (app.is_system_tray_available()) {
        window_event->close_request.prevent_close();
        if (window) window->hide();
        return;
    }
    // No tray to come back from: minimise instead of hiding. A close request on the
    // already minimised window (e.g. from the taskbar) goes on and ends the program.
    if (window && window->is_minimized()) return;
    // Example without a tray: the first close minimises the window, and a second close on the
    // minimised window returns above and ends the program.
    window_event->close_request.prevent_close();
    if (window) window->minimize();
}

} // namespace vokara
