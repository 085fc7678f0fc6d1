#include "shell/qt/web_page.h"

#include "config/command_authority.h"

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

void WebPage::on_permission_requested(const QUrl& origin, Feature feature) {
    bool capture = feature == MediaAudioCapture || feature == MediaVideoCapture ||
                   feature == MediaAudioVideoCapture || feature == DesktopVideoCapture ||
                   feature == DesktopAudioVideoCapture;
    bool grant = capture && is_app_url(origin);
    setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

} // namespace vokara
