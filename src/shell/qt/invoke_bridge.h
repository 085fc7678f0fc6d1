#pragma once

#include "shell/responder.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vokara {

class InvokeBridge;

/// Carries replies from any thread to the bridge on the main thread; closed before the
/// bridge goes away, after which replies are dropped.
class ReplySink {
public:
    explicit ReplySink(InvokeBridge* bridge) : bridge_(bridge) {}
    void post(std::int64_t id, const InvokeReply& reply);
    void close();

private:
    std::mutex mutex_;
    InvokeBridge* bridge_;
};

/// The object the page's invoke entry talks to over the web channel: requests come in
/// through `invoke`, replies leave through the `reply` signal.
class InvokeBridge : public QObject {
    Q_OBJECT
public:
    /// `on_request` gets each request's text (main thread).
    InvokeBridge(std::function<void(const QString&)> on_request, QObject* parent);
    ~InvokeBridge() override;

    Q_INVOKABLE void invoke(const QString& request);

    const std::shared_ptr<ReplySink>& sink() const { return sink_; }

signals:
    void reply(const QString& message);

private:
    std::function<void(const QString&)> on_request_;
    std::shared_ptr<ReplySink> sink_;
};

} // namespace vokara
