#include "platform/errno_text.h"

#include <system_error>

namespace platform {

std::string MessageText(std::string message) {
    while (!message.empty() && (message.back() == '.' || message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    // System messages begin with an ASCII capital where they begin with one at all.
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
    return message;
}

std::string ErrnoText(int err) { return MessageText(std::generic_category().message(err)); }

}  // namespace platform
