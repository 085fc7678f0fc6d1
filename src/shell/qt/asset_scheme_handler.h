#pragma once

#include "config/embedded_asset_table.h"

#include <QWebEngineUrlSchemeHandler>

namespace vokara {

/// Registers the application's custom scheme (APP_SCHEME, host syntax, secure and
/// CORS-enabled). Must run before the QApplication is created; runs once.
void register_app_scheme();

/// Serves the embedded assets under APP_ORIGIN: the request path is looked up exactly
/// in the table; an unknown path or a stream that does not decode fails the request
/// (never partial bytes).
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const EmbeddedAssetTable& assets, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const EmbeddedAssetTable& assets_;
};

} // namespace vokara
