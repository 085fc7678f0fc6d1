#pragma once
// The tray icon with its menu, the main window's show and close handling, and the
// setup hook that registers the host state.

#include "lib/tray_icon_mode.h"
#include "shell/shell.h"

#include <optional>
#include <string>

namespace vokara {

inline constexpr const char* MAIN_TRAY_ID = "main-tray";
inline constexpr const char* TRAY_TOOLTIP = "Vokara";
inline constexpr const char* MENU_ID_SHOW = "show";
inline constexpr const char* MENU_ID_QUIT = "quit";

/// The setup hook: registers AppRuntimeState (and the refresh-token store), creates the
/// tray menu "Mostrar" / "Sair" and the tray icon MAIN_TRAY_ID with the default icon,
/// then shows TrayIconMode::Default. Returns the first error's text, or none.
std::optional<std::string> setup_app(Shell& app);

/// Shows the picture of `mode` on the tray icon; does nothing without a tray icon and
/// ignores a failed update.
void apply_tray_icon_mode(Shell& app, TrayIconMode mode);

/// Shows the main window, brings it back when minimised, and gives it the focus.
void show_main_window(Shell& app);

/// A left-button click, on its release, shows the main window; all else is ignored.
void handle_tray_icon_event(Shell& app, const TrayPointerEvent& event);

/// "show" shows the main window; "quit" sets quit_requested and asks to exit with 0.
void handle_tray_menu_event(Shell& app, const std::string& item_id);

/// Decides a close request of the main window: it goes on when "Sair" was chosen or
/// closing means quitting; otherwise it is held back and the window hidden to the tray
/// (minimised instead when the desktop has no tray, where a further close of the
/// minimised window goes on, so the user can always quit).
void handle_run_event(Shell& app, const RunEvent& event);

} // namespace vokara
