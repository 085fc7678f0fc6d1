#include "lib/refresh_token_store.h"

#include "lib/file_token_backend.h"
#include "lib/secret_service_token_backend.h"

namespace vokara {

RefreshTokenStore::RefreshTokenStore(std::unique_ptr<TokenBackend> primary, std::unique_ptr<TokenBackend> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback))
{
}

std::unique_ptr<RefreshTokenStore> RefreshTokenStore::for_current_user(const std::filesystem::path& folder)
{
    std::unique_ptr<TokenBackend> primary;
    if (SecretServiceTokenBackend::session_bus_present())
        primary = std::make_unique<SecretServiceTokenBackend>("vokara.auth.refreshToken.v1");
    return std::make_unique<RefreshTokenStore>(std::move(primary),
                                               std::make_unique<FileTokenBackend>(folder.empty() ? FileTokenBackend::default_folder() : folder));
}

RefreshTokenStore::ReadResult RefreshTokenStore::get()
{
    if (primary_) {
        TokenBackend::ReadResult from_primary = primary_->read();
        if (from_primary.ok && from_primary.token) return {true, std::move(from_primary.token)};
    }
    // The file holds the token whenever the last write could not reach the Secret Service.
    TokenBackend::ReadResult from_file = fallback_->read();
    return {from_file.ok, std::move(from_file.token)};
}

bool RefreshTokenStore::set(const std::string& token)
{
    if (primary_ && primary_->write(token)) {
        // Leave no older copy behind in the file.
        fallback_->clear();
        return true;
    }
    if (!fallback_->write(token)) return false;
    // An older token in the Secret Service would otherwise be read before the file.
    if (primary_) primary_->clear();
    return true;
}

bool RefreshTokenStore::clear()
{
    const bool primary_cleared = !primary_ || primary_->clear();
    const bool file_cleared = fallback_->clear();
    return primary_cleared && file_cleared;
}

} // namespace vokara
