#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

// Reading another program's window through the OS's accessibility tree
// (Windows: UI Automation, raw view). Callers walk the tree themselves, so
// that how deep to go and when to stop stays their decision and runs in tests
// with a fake tree.
namespace platform {

// A bounding rectangle in screen pixels, as the OS reports it.
struct AccessibleRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// One element of the tree. Elements, and the window they come from, belong to
// the thread that opened the window: they must be used and destroyed there.
// Destroying the last of them releases everything the opening obtained.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    // Null when there is none or the OS would not say.
    virtual std::unique_ptr<AccessibleElement> FirstChild() = 0;
    virtual std::unique_ptr<AccessibleElement> NextSibling() = 0;
    // UTF-8; nullopt when the name could not be read.
    virtual std::optional<std::string> Name() = 0;
    virtual std::optional<AccessibleRect> BoundingRect() = 0;
};

// Why a window could not be opened for reading. Callers put their own words
// in front of `cause` for the first two.
struct AccessibilityError {
    enum class Step {
        initialize,  // the thread's COM could not be set up
        open,        // the accessibility service could not be created
        noElement,   // the window has no element, or the tree cannot be walked
    };
    Step step;
    core::Error cause;
};

// The element of the top-level window `window` (an HWND on Windows). COM is
// initialised multithreaded on the calling thread until the last element is
// destroyed. On systems without such a service: noElement.
std::expected<std::unique_ptr<AccessibleElement>, AccessibilityError> OpenAccessibleWindow(std::uintptr_t window);

}  // namespace platform
