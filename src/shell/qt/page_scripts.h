#pragma once

#include <QString>

#include <vector>

namespace vokara {

/// One script the shell injects into every page of the application.
struct PageScript {
    QString file_name; ///< names the injected script, and the file when written out
    QString source;
};

/// The scripts the shell injects, in injection order: Qt's own web-channel client
/// (the QtWebChannel module's resource ":/qtwebchannel/qwebchannel.js"), then the host's
/// invoke entry built on it. The QtWebChannel library must be loaded (any use of
/// QWebChannel does it). Throws std::runtime_error when a script is missing.
std::vector<PageScript> load_page_scripts();

} // namespace vokara
