#pragma once

#include "lib/token_backend.h"

#include <filesystem>

namespace vokara {

/// Keeps the token in a file of mode 0600 inside a per-user folder of mode 0700.
/// Writes go to a fresh temporary file in the same folder, which then replaces the
/// token file by rename, so a reader sees the old token or the new one, never a mix.
class FileTokenBackend final : public TokenBackend {
public:
    explicit FileTokenBackend(std::filesystem::path folder);

    /// $XDG_DATA_HOME/vokara-client, or ~/.local/share/vokara-client.
    static std::filesystem::path default_folder();

    ReadResult read() override;
    bool write(const std::string& token) override;
    bool clear() override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / "refresh-token"; }

private:
    /// Creates the folder (mode 0700) if needed and checks that it is a real folder of
    /// this user that nobody else can enter.
    bool ensure_folder();

    std::filesystem::path folder_;
};

} // namespace vokara
