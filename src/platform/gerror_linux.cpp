/*
 * Reduces a GError to this program's error style; a null error or an empty message gives "unknown
 * error".
 */
#include "platform/gerror_linux.h"

#include <gio/gio.h>

namespace platform {

std::string GErrorText(GError* e) {
    if (e == nullptr) return "unknown error";
    g_dbus_error_strip_remote_error(e);
    std::string text = e->message != nullptr ? e->message : "unknown error";
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The first letter is lowered only when the second is not a capital, so "No name" becomes "no
    // name" while "DBus" stays.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text.empty() ? "unknown error" : text;
}

}  // namespace platform
