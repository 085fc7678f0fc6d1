#pragma once

#include <QWidget>

#include <functional>

class QWebEngineView;

namespace vokara {

class WebPage;

/// A top-level window holding one web view. A close request asks `on_close_request`
/// (false keeps the window open); a close that goes through hides the window and
/// calls `on_closed` once, from the event loop.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(std::function<bool()> on_close_request, std::function<void()> on_closed);

    void set_page(WebPage* page);
    QWebEngineView* view() const { return view_; }
    WebPage* page() const { return page_; }
    bool closed() const { return closed_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> on_close_request_;
    std::function<void()> on_closed_;
    QWebEngineView* view_;
    WebPage* page_ = nullptr;
    bool closed_ = false;
};

} // namespace vokara
