/*
 * Derives a window's trusted root from the address it opened and decides which later documents
 * fall under it; TrustedRoot feeds the other two, which only compare strings, so no address is
 * normalized beyond that.
 */
#include "web/page_origin.h"

namespace mivra {

std::string TrustedRoot(std::string_view url) {
    size_t scheme = url.find("://");
    std::string_view name = url.substr(0, scheme);
    if (scheme == std::string_view::npos || (name != "http" && name != "https")) return std::string(url);
    size_t pathStart = url.find_first_of("/?#", scheme + 3);
    if (pathStart == std::string_view::npos || url[pathStart] != '/') {
        return std::string(url.substr(0, pathStart)) + "/";
    }
    size_t segmentEnd = url.find_first_of("/?#", pathStart + 1);
    if (segmentEnd == std::string_view::npos || url[segmentEnd] != '/') {
        return std::string(url.substr(0, pathStart)) + "/";
    }
    return std::string(url.substr(0, segmentEnd + 1));
}

bool IsBelowRoot(std::string_view root, std::string_view url) {
    if (root.empty()) return false;
    if (url == root) return true;
    return root.back() == '/' && url.starts_with(root);
}

// A trailing slash counts, so "results/" is none of the three pages.
bool MayUseBindings(std::string_view root, std::string_view url) {
    if (!IsBelowRoot(root, url)) return false;
    if (!root.starts_with("http://") && !root.starts_with("https://")) return true;
    std::string_view page = url.substr(root.size());
    page = page.substr(0, page.find_first_of("?#"));
    return page == "results" || page == "settings" || page == "about";
}

}  // namespace mivra
