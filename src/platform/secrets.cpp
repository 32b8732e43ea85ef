#include "platform/secrets.h"

namespace platform {

bool IsProtectedSecret(std::string_view stored) {
    // Every OS knows all marks, so that a settings file carried from one OS to
    // another says "cannot be opened here" instead of passing the marked text
    // off as a plain key.
    for (std::string_view mark : {"dpapi:", "secret-service:", "sealed:"}) {
        if (stored.starts_with(mark)) return true;
    }
    return false;
}

}  // namespace platform
