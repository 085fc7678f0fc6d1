#pragma once

#include "lib/token_backend.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vokara {

/// The signed-in user's refresh token, kept where only this OS user can read it: the
/// Secret Service when one answers, else (and on any Secret Service failure) a private
/// file. The token is never logged. Not for concurrent use: the host calls it from one
/// worker only (the shell's ordered worker), so its steps never overlap.
class RefreshTokenStore {
public:
    /// `primary` may be null (no Secret Service); `fallback` must not be.
    RefreshTokenStore(std::unique_ptr<TokenBackend> primary, std::unique_ptr<TokenBackend> fallback);

    /// The store for the current OS user: the Secret Service when a session bus is
    /// present, backed by a file in `folder` (FileTokenBackend::default_folder() when empty).
    static std::unique_ptr<RefreshTokenStore> for_current_user(const std::filesystem::path& folder = {});

    struct ReadResult {
        bool ok = false;
        std::optional<std::string> token;
    };
    ReadResult get();
    bool set(const std::string& token);
    bool clear();

private:
    std::unique_ptr<TokenBackend> primary_;
    std::unique_ptr<TokenBackend> fallback_;
};

} // namespace vokara
