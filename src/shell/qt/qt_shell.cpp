/*
 * Implements the Shell backend on Qt Widgets and Qt WebEngine. The constructor installs a
 * temporary fatal-message handler while QApplication starts, then prepares the per-user data
 * folder and one persistent web profile with the asset scheme handler, engine settings and
 * injected page scripts. Each window gets a MainWindow, a WebPage, a QWebChannel and an
 * InvokeBridge, held in a WindowEntry keyed by label. Page requests flow from the bridge to
 * handle_page_message with a callback that posts replies to the bridge's sink. Window operations
 * look windows up through live_window, which treats closed ones as absent, and the destructor
 * closes every sink before tearing down trays, windows, handler and profile in that order.
 */
#include "shell/qt/qt_shell.h"

#include "lib/exit_codes.h"
#include "shell/display_check.h"
#include "shell/private_dir.h"
#include "shell/qt/asset_scheme_handler.h"
#include "shell/qt/invoke_bridge.h"
#include "shell/qt/main_window.h"
#include "shell/qt/page_scripts.h"
#include "shell/qt/qt_tray.h"
#include "shell/qt/web_page.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vokara {

namespace {

// QApplication keeps references to these for its lifetime. The program reads no
// options: the real command line never reaches Qt.
int qt_argc = 1;
char qt_arg0[] = "vokara-client";
// The trailing null pointer terminates argv by C convention; argc counts only the program name.
char* qt_argv[] = {qt_arg0, nullptr};

// Holds whatever handler was installed before QApplication was built, so non-fatal messages still
// reach it and it can be reinstated afterwards.
QtMessageHandler message_handler_before_app = nullptr;

// Qt aborts when no platform plugin starts, which a display that the check let through
// may still cause (a compositor that is no Wayland one, say); that ends the build step
// like any other failure of it.
void end_on_fatal_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Non-fatal messages pass straight to the previous handler, if there is one.
    if (type != QtFatalMsg) {
        if (message_handler_before_app) message_handler_before_app(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s%s\n", BUILD_FAILED_PREFIX, text.toLocal8Bit().constData());
    // Flushed explicitly because _Exit neither runs atexit handlers nor guarantees that stdio
    // buffers are flushed.
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
}

// Builds a script that runs in the page's main JavaScript world when the document is created, in
// the top frame only, before any of the document's own content loads.
QWebEngineScript document_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

// The window parents the page, and the page parents the channel and bridge, so bridge is a
// borrowed pointer that stays valid while window lives.
struct QtShell::WindowEntry {
    std::unique_ptr<MainWindow> window;
    InvokeBridge* bridge = nullptr; // owned by the page
};

QtShell::QtShell(ShellHooks hooks, AppContext context) : Shell(std::move(hooks), std::move(context)) {
    register_app_scheme();
    // The fatal handler is active only while QApplication is constructed, when platform plugin
    // startup can abort; the previous handler is restored right after.
    message_handler_before_app = qInstallMessageHandler(end_on_fatal_message);
    app_ = std::make_unique<QApplication>(qt_argc, qt_argv);
    qInstallMessageHandler(message_handler_before_app);
    QApplication::setApplicationName(QString::fromStdString(this->context().product_name));
    QApplication::setApplicationVersion(QString::fromStdString(this->context().version));
    // Exit is the host's decision (run events), not Qt's.
    QApplication::setQuitOnLastWindowClosed(false);
    if (auto icon = default_window_icon()) QApplication::setWindowIcon(icon_from_image(icon->copy()));

    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Construction fails when Qt reports no writable generic data location.
    if (base.isEmpty()) throw std::runtime_error("no per-user data folder");
    data_dir_ = (base + QStringLiteral("/vokara-client")).toStdString();
    // ensure_private_dir signals success with an empty string and failure with an error text.
    if (std::string error = ensure_private_dir(data_dir_); !error.empty())
        throw std::runtime_error("unable to create the data folder " + error);

    // A named profile is not off-the-record, so storage and cookies persist under data_dir_/web
    // and data_dir_/web-cache.
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("default"));
    profile_->setPersistentStoragePath(QString::fromStdString(data_dir_ + "/web"));
    profile_->setCachePath(QString::fromStdString(data_dir_ + "/web-cache"));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    scheme_handler_ = std::make_unique<AssetSchemeHandler>(this->context().assets);
    // Pages load from APP_SCHEME, served by the handler from the context's assets; the profile
    // only gets a pointer, and ownership stays in scheme_handler_.
    profile_->installUrlSchemeHandler(APP_SCHEME, scheme_handler_.get());

    QWebEngineSettings* settings = profile_->settings();
    // Media may autoplay, and screen capture and element full screen are allowed. New windows from
    // script and local content reaching remote or file URLs are refused, and JavaScript stays on
    // unless the main window config disables it.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, !this->context().main_window.javascript_disabled);

    // Inserted in order: Qt's channel client first, then the invoke entry on it.
    QWebEngineScriptCollection* scripts = profile_->scripts();
    for (const PageScript& script : load_page_scripts())
        scripts->insert(document_script(script.file_name, script.source));
}

QtShell::~QtShell() {
    stop_tasks();
    // Sinks are closed before the windows (and so the bridges) are deleted, so any reply posted
    // later from another thread is dropped instead of reaching a destroyed bridge.
    for (auto& [label, entry] : windows_)
        if (entry->bridge) entry->bridge->sink()->close();
    // After this explicit order (trays, windows, scheme handler, profile), app_ is the only member
    // left and is destroyed last.
    trays_.clear();
    windows_.clear();
    scheme_handler_.reset();
    profile_.reset();
}

int QtShell::run_event_loop() {
    // loop_ready is deferred with a zero-delay timer so it runs only after exec has started
    // processing events.
    QTimer::singleShot(0, app_.get(), [this] { loop_ready(); });
    return app_->exec();
}

// Makes the running exec return with code, which run_event_loop then returns.
void QtShell::end_event_loop(int code) { QCoreApplication::exit(code); }

std::optional<ShellError> QtShell::create_window(const MainWindowConfig& config) {
    // Labels are unique; a duplicate is refused before any Qt object is created.
    if (windows_.count(config.label)) return ShellError{"a window with label " + config.label + " already exists"};
    auto entry = std::make_unique<WindowEntry>();
    // The label is copied into each callback, so the lambdas never refer to config after this call
    // returns.
    const std::string label = config.label;
    entry->window = std::make_unique<MainWindow>(
        [this, label] { return window_close_requested(label); }, [this, label] { window_destroyed(label); });
    MainWindow* window = entry->window.get();

    // The window parents the page, and the page parents the channel and the bridge.
    auto* page = new WebPage(profile_.get(), window);
    auto* channel = new QWebChannel(page);
    entry->bridge = new InvokeBridge([this, label](const QString& request) { on_page_request(label, request); }, page);
    // The page sees the bridge under the name vokaraBridge, in the main world where the injected
    // scripts run.
    channel->registerObject(QStringLiteral("vokaraBridge"), entry->bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    window->set_page(page);
    // Element full screen (watching a shared screen) fills the window's screen.
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, window, [window](QWebEngineFullScreenRequest request) {
        // Requests from any other origin are rejected; accepted ones toggle the window between
        // full screen and normal.
        if (!WebPage::is_app_url(request.origin())) {
            request.reject();
            return;
        }
        request.accept();
        if (request.toggleOn()) window->showFullScreen();
        else window->showNormal();
    });

    window->setWindowTitle(QString::fromStdString(config.title));
    window->resize(int(config.width), int(config.height));
    // A non-resizable window is pinned at the configured size.
    if (!config.resizable) window->setFixedSize(int(config.width), int(config.height));
    // The flags are gathered and applied once, before the window is shown, because setWindowFlags
    // hides a visible widget.
    Qt::WindowFlags flags = window->windowFlags();
    if (!config.decorations) flags |= Qt::FramelessWindowHint;
    if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!config.minimizable) flags &= ~Qt::WindowMinimizeButtonHint;
    if (!config.maximizable) flags &= ~Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);

    // For example, a page of index.html loads APP_ORIGIN/index.html.
    window->view()->setUrl(QUrl(QStringLiteral("%1/%2").arg(QLatin1String(APP_ORIGIN), QString::fromStdString(config.page))));
    // An invisible window is created but not shown. Full screen takes precedence over maximized,
    // and focus is requested only for a shown window.
    if (config.visible) {
        if (config.fullscreen) window->showFullScreen();
        else if (config.maximized) window->showMaximized();
        else window->show();
        if (config.focus) {
            window->raise();
            window->activateWindow();
        }
    }
    // The entry is stored last, so lookups by this label find it only from here on.
    windows_[label] = std::move(entry);
    return std::nullopt;
}

MainWindow* QtShell::live_window(const std::string& label) const {
    auto it = windows_.find(label);
    // Closed windows stay in the map but count as absent, so the window_* calls return false or
    // empty results for them.
    if (it == windows_.end() || it->second->window->closed()) return nullptr;
    return it->second->window.get();
}

void QtShell::on_page_request(const std::string& label, const QString& request_text) {
    auto it = windows_.find(label);
    // A request for an unknown label is dropped without a reply.
    if (it == windows_.end()) return;
    // The sink is captured by shared pointer, so the reply callback stays usable after the window
    // is gone; once the sink is closed, its posts are dropped.
    const auto sink = it->second->bridge->sink();
    // The page as it is now, so the access check sees the real origin.
    const QUrl page_url = it->second->window->page()->url();
    handle_page_message(request_text.toStdString(), label, page_url.toString(QUrl::FullyEncoded).toStdString(),
                        [sink](std::int64_t id, const InvokeReply& reply) { sink->post(id, reply); });
}

bool QtShell::window_show(const std::string& label) {
    MainWindow* w = live_window(label);
    if (!w) return false;
    w->show();
    return true;
}

bool QtShell::window_hide(const std::string& label) {
    MainWindow* w = live_window(label);
    if (!w) return false;
    w->hide();
    return true;
}

bool QtShell::window_set_focus(const std::string& label) {
    MainWindow* w = live_window(label);
    if (!w) return false;
    w->raise();
    w->activateWindow();
    return true;
}

bool QtShell::window_minimize(const std::string& label) {
    MainWindow* w = live_window(label);
    if (!w) return false;
    w->showMinimized();
    return true;
}

bool QtShell::window_unminimize(const std::string& label) {
    MainWindow* w = live_window(label);
    if (!w) return false;
    // Clears only the minimized bit, keeping any maximized or full-screen state.
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    return true;
}

bool QtShell::window_is_minimized(const std::string& label) {
    MainWindow* w = live_window(label);
    // Unknown or closed windows report false.
    return w && w->isMinimized();
}

bool QtShell::window_is_visible(const std::string& label) {
    MainWindow* w = live_window(label);
    return w && w->isVisible();
}

std::string QtShell::window_title(const std::string& label) {
    MainWindow* w = live_window(label);
    // Unknown or closed windows yield an empty string.
    return w ? w->windowTitle().toStdString() : std::string();
}

std::optional<ShellError> QtShell::create_tray(const TraySettings& settings) {
    // Menu selections and pointer events are forwarded to the Shell's delivery methods.
    auto tray = std::make_unique<QtTray>(
        settings, [this](const std::string& id) { deliver_menu_event(id); },
        [this](const TrayPointerEvent& event) { deliver_tray_pointer_event(event); });
    // A tray with an id already in use replaces the old one, whose destructor hides its icon.
    trays_[settings.id] = std::move(tray);
    return std::nullopt;
}

std::optional<ShellError> QtShell::set_tray_picture(const std::string& id, const std::optional<IconImage>& icon) {
    auto it = trays_.find(id);
    // An unknown id yields an error rather than creating a tray.
    if (it == trays_.end()) return ShellError{"no tray icon " + id};
    it->second->set_picture(icon);
    return std::nullopt;
}

bool QtShell::system_tray_available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

ShellFactory qt_shell_factory() {
    // Without a display QApplication would abort; the check turns that into a build error.
    DisplayEnvironment env = DisplayEnvironment::current();
    // Adds Qt's own plugin folder to the directories given to the display check.
    env.plugin_dirs.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
    return requiring_display(
        [](ShellHooks hooks, AppContext context) -> Expected<std::unique_ptr<Shell>> {
            // Construction failures, such as a missing data folder or page script, become a
            // ShellError instead of propagating.
            try {
                return std::unique_ptr<Shell>(new QtShell(std::move(hooks), std::move(context)));
            } catch (const std::exception& e) {
                return ShellError{e.what()};
            }
        },
        std::move(env));
}

} // namespace vokara
