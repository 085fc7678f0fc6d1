/*
 * Lays one web view edge to edge in a widget. closeEvent consults the close callback; once a close
 * is accepted, it sets closed_ so later close events are ignored, then reports the close through a
 * zero-delay timer.
 */
#include "shell/qt/main_window.h"

#include "shell/qt/web_page.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace vokara {

MainWindow::MainWindow(std::function<bool()> on_close_request, std::function<void()> on_closed)
    : on_close_request_(std::move(on_close_request)), on_closed_(std::move(on_closed)), view_(new QWebEngineView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void MainWindow::set_page(WebPage* page) {
    page_ = page;
    view_->setPage(page);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closed_ || !on_close_request_()) {
        event->ignore();
        return;
    }
    closed_ = true;
    event->accept();
    // Report after the close has finished, outside the event handler.
    QTimer::singleShot(0, this, [this] {
        if (on_closed_) on_closed_();
    });
}

} // namespace vokara
