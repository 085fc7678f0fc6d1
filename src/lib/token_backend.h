#pragma once

#include <optional>
#include <string>

namespace vokara {

/// One place a secret token can be kept.
class TokenBackend {
public:
    /// Outcome of a read: `ok` false when the store could not be read at all;
    /// otherwise `token` holds the stored text, or nothing when none is stored.
    struct ReadResult {
        bool ok = false;
        std::optional<std::string> token;
    };

    virtual ~TokenBackend() = default;
    virtual ReadResult read() = 0;
    /// Replaces the stored token; false on any failure.
    virtual bool write(const std::string& token) = 0;
    /// Removes the stored token; true also when none was stored.
    virtual bool clear() = 0;
};

} // namespace vokara
