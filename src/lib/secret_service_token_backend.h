#pragma once

#include "lib/token_backend.h"

#include <string>

namespace vokara {

/// Keeps the token in the desktop's Secret Service (the login keyring), found on the
/// session bus.
class SecretServiceTokenBackend final : public TokenBackend {
public:
    /// `key` tells this token apart from others of the application.
    explicit SecretServiceTokenBackend(std::string key);

    /// Whether a session bus is there to ask (the address is set or the per-user bus
    /// socket exists). Without one nothing is tried, so no bus is ever launched.
    static bool session_bus_present();

    ReadResult read() override;
    bool write(const std::string& token) override;
    bool clear() override;

private:
    std::string key_;
};

} // namespace vokara
