#include "shell/qt/web_page.h"

#include "config/command_authority.h"

#include <QMessageBox>
#include <QWidget>

namespace vokara {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::on_permission_requested);
}

bool WebPage::is_app_url(const QUrl& url) {
    return is_local_page_url(url.toString(QUrl::FullyEncoded).toStdString());
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // External links and redirects off our origin are ignored; the page never leaves it.
    return is_app_url(url);
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

namespace {

// The engine's own dialogs escape the text as HTML and then show it as plain text, so
// quotes and ampersands appear as entities; they are also titled with the origin.
bool ask(QObject* page_parent, const QString& text, QMessageBox::StandardButtons buttons) {
    auto* holder = qobject_cast<QWidget*>(page_parent);
    QWidget* window = holder ? holder->window() : nullptr;
    QMessageBox box(QMessageBox::NoIcon, window ? window->windowTitle() : QString(), text, buttons, window);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

} // namespace

void WebPage::javaScriptAlert(const QUrl&, const QString& text) { ask(parent(), text, QMessageBox::Ok); }

bool WebPage::javaScriptConfirm(const QUrl&, const QString& text) {
    return ask(parent(), text, QMessageBox::Ok | QMessageBox::Cancel);
}

void WebPage::on_permission_requested(const QUrl& origin, Feature feature) {
    bool capture = feature == MediaAudioCapture || feature == MediaVideoCapture ||
                   feature == MediaAudioVideoCapture || feature == DesktopVideoCapture ||
                   feature == DesktopAudioVideoCapture;
    bool grant = capture && is_app_url(origin);
    setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

} // namespace vokara
