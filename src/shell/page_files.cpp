#include "shell/page_files.h"

namespace shell {

const PageFile* FindPageFile(std::string_view path) {
    // Exact names only: a path with "..", a leading slash or any other
    // spelling of a name simply matches nothing.
    for (const PageFile& file : PageFiles()) {
        if (file.Path == path) return &file;
    }
    return nullptr;
}

std::string_view ContentSecurityPolicy() {
    // Everything comes from the app itself; images may also be data: URLs
    // (icons drawn by the page). connect-src 'self' covers the browser mode's
    // fetch and EventSource to its own origin.
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
           "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'none'";
}

}  // namespace shell
