#pragma once

#include <QWebEnginePage>

namespace vokara {

/// The main window's page: stays on the application's own origin (other navigations
/// are refused, no new windows open), grants microphone, camera and screen capture to
/// that origin only and denies every other permission. The page's `alert` and `confirm`
/// texts are shown as plain text, exactly as given, in a dialog titled with the title of
/// the window that holds the page.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, QObject* parent);

    /// Whether `url` is on the application's own origin.
    static bool is_app_url(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& text) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& text) override;

private:
    void on_permission_requested(const QUrl& origin, Feature feature);
};

} // namespace vokara
