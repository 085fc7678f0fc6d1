#pragma once

#include <string_view>

namespace vokara {

/// The content type served for a request path, by its file extension (case-insensitive);
/// "application/octet-stream" for anything unknown.
std::string_view mime_type_for(std::string_view path);

} // namespace vokara
