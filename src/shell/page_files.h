#pragma once

// The page's files, built into the executable from frontend/dist, and the
// bridge scripts that give the page `window.zevrun`.

#include <span>
#include <string_view>

namespace shell {

struct PageFile {
    std::string_view Path;  // relative to the site root: "index.html", "assets/logo.png"
    std::string_view MimeType;
    std::string_view Data;
};

std::span<const PageFile> PageFiles();
// nullptr when the page has no such file.
const PageFile* FindPageFile(std::string_view path);

// The Content-Security-Policy every page response carries: the app's own
// resources only.
std::string_view ContentSecurityPolicy();

// The bridge's common script (bridge.js). Each mode runs it before the page's
// own scripts, followed by its transport, which calls
//   window.__zevrunInstall({call(method, params) -> Promise, listen(onEvent)})
// where onEvent(name, payload) delivers an event to the page's handlers.
std::string_view BridgeScript();

}  // namespace shell
