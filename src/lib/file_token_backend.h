#pragma once

#include "lib/token_backend.h"
#include "shell/private_dir.h"

#include <cstddef>
#include <filesystem>

namespace vokara {

/// Keeps the token in a file of mode 0600 inside a per-user folder of mode 0700; reads
/// check the folder as writes do, and find no token where a write would refuse it (nothing
/// there, a link, a non-folder, a folder of another user). A folder that could not be
/// checked fails a read and a clear, as it fails a write.
/// Writes go to a fresh temporary file in the same folder, which then replaces the
/// token file by rename, so a reader sees the old token or the new one, never a mix.
/// Only a regular file of at most MAX_TOKEN_BYTES is read as the token; anything else at
/// its path (a FIFO, a socket, a link, a folder, a bigger file) counts as no token and is
/// replaced by the next write, or removed by clear.
class FileTokenBackend final : public TokenBackend {
public:
    /// Largest token kept in the file; a longer one is refused by write.
    static constexpr std::size_t MAX_TOKEN_BYTES = 4096;

    /// `calls` are the folder check's system calls (replaced by tests).
    explicit FileTokenBackend(std::filesystem::path folder, DirCalls calls = {});

    /// $XDG_DATA_HOME/vokara-client, or ~/.local/share/vokara-client.
    static std::filesystem::path default_folder();

    ReadResult read() override;
    bool write(const std::string& token) override;
    bool clear() override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / "refresh-token"; }

private:
    /// Removes a folder standing where the token file belongs (rename cannot replace it).
    bool remove_folder_at_file();

    std::filesystem::path folder_;
    DirCalls dir_calls_;
};

} // namespace vokara
