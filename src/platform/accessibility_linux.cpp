#include "platform/accessibility.h"

namespace platform {

// The DJ applications read this way run only on Windows; nothing here has a
// tree worth walking.
std::expected<std::unique_ptr<AccessibleElement>, AccessibilityError> OpenAccessibleWindow(std::uintptr_t) {
    return std::unexpected(AccessibilityError{AccessibilityError::Step::noElement,
                                              core::Error::New("no window accessibility on this system")});
}

}  // namespace platform
