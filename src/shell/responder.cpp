/*
 * Responder copies share one State through shared_ptr. An atomic exchange on answered lets exactly
 * one of resolve, reject or the State destructor deliver a reply, from whichever thread gets there
 * first.
 */
#include "shell/responder.h"

#include <atomic>

namespace vokara {

struct Responder::State {
    Deliver deliver;
    std::string command;
    std::atomic<bool> answered{false};

    bool answer(InvokeReply reply) {
        // exchange sets the flag and returns the old value, so only the first caller sees false
        // and delivers.
        if (answered.exchange(true)) return false;
        if (deliver) deliver(std::move(reply));
        return true;
    }

    ~State() {
        // The last copy went away without an answer: fail the page's promise instead of
        // leaving it pending forever.
        if (!answered.load() && deliver)
            answer(InvokeReply{false, nlohmann::json("Command " + command + " ended without an answer").dump()});
    }
};

Responder::Responder(Deliver deliver, std::string command) : state_(std::make_shared<State>()) {
    state_->deliver = std::move(deliver);
    state_->command = std::move(command);
}

bool Responder::resolve(std::string json_text) const {
    // A default-constructed responder has no state, so it returns false and delivers nothing.
    return state_ && state_->answer(InvokeReply{true, std::move(json_text)});
}

bool Responder::reject(const nlohmann::json& error) const {
    return state_ && state_->answer(InvokeReply{false, error.dump()});
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

} // namespace vokara
