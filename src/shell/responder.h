#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vokara {

/// One answer to a page call: on success `json` is the JSON text the promise resolves
/// with (parsed by the page); on failure it is the serialised JSON value it rejects with.
struct InvokeReply {
    bool ok = false;
    std::string json;
};

/// Answers one page call, exactly once, from any thread.
///
/// Copies share one answer: the first `resolve` or `reject` of any copy wins, later ones
/// are ignored and return false. When the last copy goes away unanswered the call is
/// rejected with "Command NAME ended without an answer", so a page promise never stays
/// pending because a command or task dropped its responder.
///
/// A default-constructed responder is inert: it answers nothing and never rejects.
class Responder {
public:
    using Deliver = std::function<void(InvokeReply)>;

    Responder() = default;
    /// `deliver` is called at most once, on the thread that answers (or that drops the
    /// last copy); `command` names the call in the unanswered-call text.
    Responder(Deliver deliver, std::string command);

    /// Resolves with `json_text` (expected to be one valid JSON text). False when the
    /// call was answered already.
    bool resolve(std::string json_text) const;
    /// Rejects with `error` (a JSON value, usually a string). False when already answered.
    bool reject(const nlohmann::json& error) const;
    /// Whether some copy has answered.
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace vokara
