/*
 * Reads the two injected page scripts from Qt resources and throws std::runtime_error naming the
 * path when a resource cannot be opened.
 */
#include "shell/qt/page_scripts.h"

#include <QFile>

#include <stdexcept>

// Kept outside any namespace because the Q_INIT_RESOURCE macro must be used there.
static void init_scripts_resource() { Q_INIT_RESOURCE(scripts); }

namespace vokara {
namespace {

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing page script " + path.toStdString());
    return QString::fromUtf8(file.readAll());
}

} // namespace

std::vector<PageScript> load_page_scripts() {
    init_scripts_resource();
    return {
        {QStringLiteral("qwebchannel.js"), read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"))},
        {QStringLiteral("invoke.js"), read_resource(QStringLiteral(":/vokara/invoke.js"))},
    };
}

} // namespace vokara
