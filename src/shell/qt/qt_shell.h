#pragma once

#include "shell/shell.h"

#include <map>
#include <memory>
#include <string>

class QApplication;
class QString;
class QWebEngineProfile;

namespace vokara {

class AssetSchemeHandler;
class InvokeBridge;
class MainWindow;
class QtTray;

/// The Qt Widgets / Qt WebEngine backend of the shell.
///
/// Windows are QWidgets holding a QWebEngineView on a persistent profile kept in the
/// per-user data folder ($XDG_DATA_HOME/vokara-client, mode 0700); pages load from the
/// custom scheme (see AssetSchemeHandler); page calls arrive over a QWebChannel and
/// replies leave through the same channel; trays are QSystemTrayIcons.
class QtShell : public Shell {
public:
    /// Registers the custom scheme, then creates the QApplication (it sees no command-line
    /// arguments) and the web profile. Throws std::runtime_error when the data folder
    /// cannot be made.
    QtShell(ShellHooks hooks, AppContext context);
    ~QtShell() override;

protected:
    int run_event_loop() override;
    void end_event_loop(int code) override;
    std::optional<ShellError> create_window(const MainWindowConfig& config) override;
    bool window_show(const std::string& label) override;
    bool window_hide(const std::string& label) override;
    bool window_set_focus(const std::string& label) override;
    bool window_minimize(const std::string& label) override;
    bool window_unminimize(const std::string& label) override;
    bool window_is_minimized(const std::string& label) override;
    bool window_is_visible(const std::string& label) override;
    std::string window_title(const std::string& label) override;
    std::optional<ShellError> create_tray(const TraySettings& settings) override;
    std::optional<ShellError> set_tray_picture(const std::string& id, const std::optional<IconImage>& icon) override;
    bool system_tray_available() const override;
    std::string data_directory() const override { return data_dir_; }

private:
    struct WindowEntry;
    MainWindow* live_window(const std::string& label) const;
    void on_page_request(const std::string& label, const QString& request);

    std::string data_dir_;
    // Declaration order is teardown order reversed: trays and windows (with their pages)
    // go before the profile, the profile before the application.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<AssetSchemeHandler> scheme_handler_;
    std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
    std::map<std::string, std::unique_ptr<QtTray>> trays_;
};

/// The factory `AppBuilder::build` takes for this backend. Without a reachable display it
/// fails with "no display: ..." before any Qt object exists (see requiring_display, given
/// Qt's own plugin folder); a platform start that Qt still refuses ends the process with
/// the build step's failure line and FATAL_EXIT_CODE instead of Qt's abort.
ShellFactory qt_shell_factory();

} // namespace vokara
