/*
 * Grants capture features only to origins that is_local_page_url accepts.
 */
#include "shell/page_permission.h"

#include "config/command_authority.h"

namespace vokara {

bool page_permission_granted(std::string_view origin, PageFeature feature) {
    return feature != PageFeature::Other && is_local_page_url(origin);
}

} // namespace vokara
