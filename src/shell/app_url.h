#pragma once

// The page's own origin in a web view that serves it under a made-up https
// host: which URIs belong to the app, and which page file a request names.

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// True for the origin itself and anything below it ("https://zevrun.localhost"
// and "https://zevrun.localhost/..."), never for a look-alike such as
// "https://zevrun.localhost.example/" or another scheme or port. Compared
// exactly: web views hand the scheme and host over lower-cased, and any other
// spelling is refused, which is the safe side.
bool IsUnderOrigin(std::string_view uri, std::string_view origin);

// The page file a URI under `origin` asks for: the path without query and
// fragment, percent-decoded, without leading slashes; "index.html" for the
// root. nullopt for a URI outside the origin or a path that does not decode
// to text a page file could be named by (a stray "%", an encoded NUL).
std::optional<std::string> PagePathOf(std::string_view uri, std::string_view origin);

}  // namespace shell
