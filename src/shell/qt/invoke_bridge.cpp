/*
 * Page requests enter through InvokeBridge::invoke and go to the stored callback. Replies go back
 * through a shared ReplySink, which wraps id, status and payload into one JSON text and queues the
 * bridge's reply signal. The bridge's destructor closes the sink, so posts that arrive afterwards
 * are dropped.
 */
#include "shell/qt/invoke_bridge.h"

#include <nlohmann/json.hpp>

namespace vokara {

void ReplySink::post(std::int64_t id, const InvokeReply& reply) {
    const std::string message =
        nlohmann::json{{"id", id}, {"status", reply.ok ? "ok" : "error"}, {"payload", reply.json}}.dump();
    std::lock_guard lock(mutex_);
    if (!bridge_) return;
    // Always queued: the answer may come from a worker thread, or from inside the call.
    QPointer<InvokeBridge> target(bridge_);
    QMetaObject::invokeMethod(
        bridge_,
        [target, text = QString::fromStdString(message)] {
            // Skips the emit when the bridge was destroyed after the call was queued.
            if (target) emit target->reply(text);
        },
        Qt::QueuedConnection);
}

void ReplySink::close() {
    std::lock_guard lock(mutex_);
    bridge_ = nullptr;
}

InvokeBridge::InvokeBridge(std::function<void(const QString&)> on_request, QObject* parent)
    : QObject(parent), on_request_(std::move(on_request)), sink_(std::make_shared<ReplySink>(this)) {}

InvokeBridge::~InvokeBridge() { sink_->close(); }

void InvokeBridge::invoke(const QString& request) {
    if (on_request_) on_request_(request);
}

} // namespace vokara
