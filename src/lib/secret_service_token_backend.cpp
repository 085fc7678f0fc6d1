/*
 * Keeps the refresh token in the Secret Service through libsecret's blocking password calls, under
 * one schema whose single string attribute "key" holds the key given at construction, so read,
 * write and clear all address the same item. Each call hands its GError to failed, which frees it
 * and reports whether the call failed. session_bus_present only inspects the environment and opens
 * no connection.
 */
#include "lib/secret_service_token_backend.h"

#include <cstdlib>
#include <filesystem>

#include <libsecret/secret.h>

namespace vokara {
namespace {

const SecretSchema* token_schema()
{
    // Static, so every call gets the same pointer; the null name ends the attribute list, and the
    // trailing zero and nulls fill the reserved fields.
    static const SecretSchema schema = {
        "org.vokara.client.RefreshToken",
        SECRET_SCHEMA_NONE,
        {
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Drops the error without looking at its text: it may quote what was stored.
bool failed(GError* error)
{
    if (!error) return false;
    g_error_free(error);
    return true;
}

} // namespace

SecretServiceTokenBackend::SecretServiceTokenBackend(std::string key) : key_(std::move(key)) {}

bool SecretServiceTokenBackend::session_bus_present()
{
    // A set bus address counts as present without further checks; otherwise only a socket named
    // bus in the runtime folder does, and a stat error counts as absent.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ignored;
        return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ignored);
    }
    return false;
}

TokenBackend::ReadResult SecretServiceTokenBackend::read()
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "key", key_.c_str(), nullptr);
    if (failed(error)) {
        // Any returned secret is freed even on error, and the read fails rather than report no
        // token.
        if (secret) secret_password_free(secret);
        return {false, std::nullopt};
    }
    // No error and no secret means nothing is stored, which is a successful read.
    if (!secret) return {true, std::nullopt};
    std::string token(secret);
    secret_password_free(secret);
    return {true, std::move(token)};
}

bool SecretServiceTokenBackend::write(const std::string& token)
{
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT,
                                                       "vokara-client refresh token", token.c_str(), nullptr,
                                                       &error, "key", key_.c_str(), nullptr);
    // Both must hold: a false return without an error still counts as a failed write.
    return !failed(error) && stored;
}

bool SecretServiceTokenBackend::clear()
{
    GError* error = nullptr;
    // False without an error only means nothing was stored.
    secret_password_clear_sync(token_schema(), nullptr, &error, "key", key_.c_str(), nullptr);
    return !failed(error);
}

} // namespace vokara
