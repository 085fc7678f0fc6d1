// vokara_pagescripts: writes the scripts the shell injects into every page, exactly as it
// injects them, into DIR as "N-NAME" in injection order. The embedded asset table takes
// its global CSP hash sources from these files.
//
//   vokara_pagescripts DIR

#include "shell/qt/page_scripts.h"

#include <QDir>
#include <QFile>
#include <QWebChannel>

#include <cstdio>
#include <exception>
#include <stdexcept>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vokara_pagescripts DIR\n");
        return 2;
    }
    try {
        // Qt's client lives in the QtWebChannel library; using it keeps the library loaded.
        const QWebChannel channel;
        const std::vector<vokara::PageScript> scripts = vokara::load_page_scripts();
        const QString dir = QString::fromLocal8Bit(argv[1]);
        if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create " + dir.toStdString());
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            QFile out(dir + QStringLiteral("/%1-%2").arg(i + 1).arg(scripts[i].file_name));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(scripts[i].source.toUtf8()) < 0 ||
                !out.flush())
                throw std::runtime_error("cannot write " + out.fileName().toStdString());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vokara_pagescripts: %s\n", e.what());
        return 1;
    }
    return 0;
}
