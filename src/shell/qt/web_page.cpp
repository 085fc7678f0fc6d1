#include "shell/qt/web_page.h"

#include "config/command_authority.h"
#include "shell/page_permission.h"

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

namespace {

PageFeature page_feature(QWebEnginePage::Feature feature) {
    switch (feature) {
    case QWebEnginePage::MediaAudioCapture: return PageFeature::Microphone;
    case QWebEnginePage::MediaVideoCapture: return PageFeature::Camera;
    case QWebEnginePage::MediaAudioVideoCapture: return PageFeature::MicrophoneAndCamera;
    case QWebEnginePage::DesktopVideoCapture: return PageFeature::Screen;
    case QWebEnginePage::DesktopAudioVideoCapture: return PageFeature::ScreenAndAudio;
    default: return PageFeature::Other;
    }
}

} // namespace

void WebPage::on_permission_requested(const QUrl& origin, Feature feature) {
    const bool grant = page_permission_granted(origin.toString(QUrl::FullyEncoded).toStdString(), page_feature(feature));
    setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

} // namespace vokara
