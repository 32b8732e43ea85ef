#include "platform/top_windows.h"
#include "platform/x11_connection_linux.h"

// After our own headers: Xlib defines macros such as Status and None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Top-level windows through Xlib. Each call opens its own connection: the
// list is asked for only while a DJ application's process runs, and a private
// connection keeps concurrent looks (and the desktop shell's own connection)
// apart. Windows vanish between listing them and reading their properties:
// the connection's errors are swallowed (see x11_connection_linux.h).
namespace platform {

namespace {

// One property of a window, freed with XFree on every way out.
class Property {
public:
    Property(Display* display, Window window, Atom name, Atom type, long maxLongs) {
        int status = XGetWindowProperty(display, window, name, 0, maxLongs, False, type, &type_, &format_, &count_,
                                        &after_, &data_);
        if (status != Success) {
            data_ = nullptr;
            type_ = None;
        }
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (data_ != nullptr) XFree(data_);
    }
    // Present with the asked type (or any type when AnyPropertyType was asked).
    bool Present() const { return type_ != None && data_ != nullptr; }
    Atom Type() const { return type_; }
    int Format() const { return format_; }
    unsigned long Count() const { return count_; }
    // Items of format 32 come back as C longs, whatever their size.
    const long* Longs() const { return reinterpret_cast<const long*>(data_); }
    std::string Bytes() const {
        if (format_ != 8) return {};
        return std::string(reinterpret_cast<const char*>(data_), count_);
    }

private:
    Atom type_ = None;
    int format_ = 0;
    unsigned long count_ = 0;
    unsigned long after_ = 0;
    unsigned char* data_ = nullptr;
};

struct Atoms {
    Atom netWmPid = None;
    Atom netWmName = None;
    Atom utf8String = None;
    Atom netClientList = None;
    Atom wmState = None;
};

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Titles longer than this (64 KiB) are cut; no real title comes close.
constexpr long kMaxTitleLongs = 16384;

std::string windowTitle(Display* display, Window window, const Atoms& atoms) {
    if (atoms.netWmName != None && atoms.utf8String != None) {
        Property name(display, window, atoms.netWmName, atoms.utf8String, kMaxTitleLongs);
        if (name.Present() && name.Type() == atoms.utf8String) return name.Bytes();
    }
    // The ICCCM title: Latin-1 (STRING), sometimes UTF-8, rarely compound text.
    Property name(display, window, XA_WM_NAME, AnyPropertyType, kMaxTitleLongs);
    if (!name.Present() || name.Format() != 8) return {};
    if (name.Type() == XA_STRING) return latin1ToUtf8(name.Bytes());
    if (name.Type() == atoms.utf8String) return name.Bytes();
    std::string raw = name.Bytes();
    XTextProperty text{};
    text.value = reinterpret_cast<unsigned char*>(raw.data());
    text.encoding = name.Type();
    text.format = 8;
    text.nitems = raw.size();
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list != nullptr) {
        for (int i = 0; i < count; ++i) out += list[i];
        XFreeStringList(list);
    }
    return out;
}

std::optional<std::uint32_t> windowPid(Display* display, Window window, const Atoms& atoms) {
    Property pid(display, window, atoms.netWmPid, XA_CARDINAL, 1);
    if (!pid.Present() || pid.Format() != 32 || pid.Count() < 1) return std::nullopt;
    return static_cast<std::uint32_t>(pid.Longs()[0]);
}

// Like Windows' visible flag: shown, or minimised by a window manager
// (ICCCM IconicState), which unmaps the window but keeps it a window of the
// desktop.
bool windowVisible(Display* display, Window window, const Atoms& atoms, bool managed) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    if (attributes.map_state == IsViewable) return true;
    if (!managed || atoms.wmState == None) return false;
    Property state(display, window, atoms.wmState, atoms.wmState, 2);
    constexpr long kIconicState = 3;
    return state.Present() && state.Format() == 32 && state.Count() >= 1 && state.Longs()[0] == kIconicState;
}

}  // namespace

std::vector<TopWindow> ListTopWindows(const std::unordered_set<std::uint32_t>& pids) {
    if (pids.empty()) return {};
    auto connection = X11Connection::Open();
    if (!connection) return {};
    Display* display = connection->get();
    Window root = DefaultRootWindow(display);

    // One round trip for all names; only_if_exists: a name no client ever
    // used is on no window.
    const char* names[] = {"_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_NET_CLIENT_LIST", "WM_STATE"};
    Atom found[5] = {None, None, None, None, None};
    XInternAtoms(display, const_cast<char**>(names), 5, True, found);
    const Atoms atoms{found[0], found[1], found[2], found[3], found[4]};
    // Without _NET_WM_PID no window can be tied to a process.
    if (atoms.netWmPid == None) return {};

    // The window manager's list of application windows when it keeps one;
    // without a window manager the root's own children are the top-level
    // windows.
    std::vector<Window> candidates;
    bool managed = false;
    if (atoms.netClientList != None) {
        Property list(display, root, atoms.netClientList, XA_WINDOW, 1 << 16);
        if (list.Present() && list.Format() == 32) {
            managed = true;
            for (unsigned long i = 0; i < list.Count(); ++i) candidates.push_back(static_cast<Window>(list.Longs()[i]));
        }
    }
    if (!managed) {
        Window rootReturn = 0;
        Window parentReturn = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parentReturn, &children, &count) != 0 && children != nullptr) {
            candidates.assign(children, children + count);
        }
        if (children != nullptr) XFree(children);
    }

    std::vector<TopWindow> out;
    for (Window window : candidates) {
        auto pid = windowPid(display, window, atoms);
        if (!pid || !pids.contains(*pid)) continue;
        TopWindow top;
        top.handle = static_cast<std::uintptr_t>(window);
        top.pid = *pid;
        top.visible = windowVisible(display, window, atoms, managed);
        top.title = windowTitle(display, window, atoms);
        out.push_back(std::move(top));
    }
    return out;
}

}  // namespace platform
