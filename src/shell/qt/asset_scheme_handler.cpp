/*
 * Registers the custom scheme and serves requests on it from the embedded asset table. A request
 * with another host, an explicit port or user info fails as invalid, any method but GET is denied,
 * and an unknown path is not found. Otherwise the bytes go into a QBuffer owned by the job and are
 * answered with the type mime_type_for gives.
 */
#include "shell/qt/asset_scheme_handler.h"

#include "shell/mime_type.h"
#include "shell/shell.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace vokara {

void register_app_scheme() {
    // The static flag turns every later call into a no-op.
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(APP_SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure: the page is a secure context (getUserMedia, getDisplayMedia need one).
    // CorsEnabled: module scripts with crossorigin load from it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const EmbeddedAssetTable& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // port() is -1 only when the URL names no port, so any explicit port is refused.
    if (url.host() != QLatin1String(APP_HOST) || url.port() != -1 || !url.userInfo().isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The path is fully decoded, so "%20" becomes a space before the table lookup, which needs an
    // exact match.
    const std::string path = url.path(QUrl::FullyDecoded).toStdString();
    auto bytes = assets_.get(path);
    if (!bytes) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is parented to the job, so it is freed with it; setData copies the bytes into the
    // buffer.
    auto* buffer = new QBuffer(job);
    buffer->setData(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray(mime_type_for(path).data(), qsizetype(mime_type_for(path).size())), buffer);
}

} // namespace vokara
