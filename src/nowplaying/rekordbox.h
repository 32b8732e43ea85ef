#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "nowplaying/system.h"
#include "platform/accessibility.h"

// rekordbox's deck reader. rekordbox tells no file or endpoint what plays, but
// its main window's texts can be read with their positions on screen. Three
// layers: reading the window (behind platform/accessibility.h), geometry
// (positioned texts into decks) and choice (which deck's clock moves). The
// last two are pure, so they run in tests on any OS.
namespace nowplaying {

// An element's rectangle in screen pixels; Width and Height are right minus
// left and bottom minus top.
struct uiaRect {
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;

    bool operator==(const uiaRect&) const = default;
};

// One named element of the window; Name is trimmed and never empty.
struct uiaText {
    std::string Name;
    uiaRect Rect;

    bool operator==(const uiaText&) const = default;
};

// One deck rebuilt from the window's texts.
struct rekordboxDeck {
    std::string Title;
    std::string Artist;
    std::string BPM;  // as shown, e.g. "128.00"; empty when none was found
    std::string Key;  // as shown; empty when none was found
    std::int64_t Elapsed = 0;  // seconds on the elapsed-time clock; 0 when none
    double Top = 0;            // top edge of the title, to order decks on screen

    bool operator==(const rekordboxDeck&) const = default;
};

// Deck fingerprint to the elapsed seconds seen at one reading.
using rekordboxClocks = std::map<std::string, std::int64_t>;

// --- Geometry ---

// The texts in walk order grouped into decks by where they sit in the window
// `window`. Decks come out in the walk order of their titles.
std::vector<rekordboxDeck> parseRekordboxDecks(const std::vector<uiaText>& texts, const uiaRect& window);

// "m:ss" or "mmm:ss" to seconds; 0 for a remaining time ("-3:25") or
// anything that isn't a clock.
std::int64_t parseClock(std::string_view text);

// True for a text that shows an elapsed-time clock: "^\d{1,3}:\d{2}$".
bool isRekordboxClock(std::string_view text);

// The whole text as a floating-point number, or nullopt.
std::optional<double> parseRekordboxNumber(std::string_view text);

// --- Choice ---

// Title, NUL, artist; trimmed and lower-cased. Identifies the loaded track.
std::string rekordboxFingerprint(const rekordboxDeck& deck);

// The first deck with that fingerprint; none for an empty fingerprint.
std::optional<rekordboxDeck> rekordboxDeckByFingerprint(const std::vector<rekordboxDeck>& decks,
                                                        std::string_view fingerprint);

struct rekordboxChoice {
    std::optional<rekordboxDeck> deck;
    rekordboxClocks clocks;  // this reading's clocks, for the next one
};

// With a previous reading: the deck whose clock moved since then; without
// one: any deck whose clock runs. Among several, the least elapsed time (the
// track started last), then the highest on screen, then walk order.
rekordboxChoice selectRekordboxDeck(const std::vector<rekordboxDeck>& decks, const rekordboxClocks& previous);

// --- Reading ---

// rekordbox's main window: the first visible top-level window, in the OS's
// order, of a process named "rekordbox" (".exe" cut only in lower case).
// Without one, errNoActiveSession saying whether rekordbox runs at all.
core::Result<platform::TopWindow> rekordboxWindow(Look& look);

// Every named element 1 to 33 levels below `element` in depth-first
// pre-order. Fails only when the context has ended before the walk begins;
// one that ends during the walk stops it entering further levels and keeps
// what was gathered.
core::Status walkUIAText(const core::Context& ctx, platform::AccessibleElement& element, int depth,
                         std::vector<uiaText>& out);

struct rekordboxTexts {
    std::vector<uiaText> texts;
    uiaRect window;
};

// The window's texts in walk order and its own rectangle.
core::Result<rekordboxTexts> readRekordboxTexts(const core::Context& ctx, std::uintptr_t window);
core::Result<std::vector<rekordboxDeck>> readRekordboxDecks(const core::Context& ctx, std::uintptr_t window);

// How a window is opened for reading: the OS's accessibility service unless a
// test plays the window with a tree of its own.
using AccessibleWindowOpener = std::function<std::expected<std::unique_ptr<platform::AccessibleElement>,
                                                           platform::AccessibilityError>(std::uintptr_t window)>;

// Replaces the opener for as long as it lives. Set it up before the threads
// that read start, and end it after they have finished.
class ScopedAccessibleWindowOpener {
public:
    explicit ScopedAccessibleWindowOpener(AccessibleWindowOpener opener);
    ~ScopedAccessibleWindowOpener();
    ScopedAccessibleWindowOpener(const ScopedAccessibleWindowOpener&) = delete;
    ScopedAccessibleWindowOpener& operator=(const ScopedAccessibleWindowOpener&) = delete;

private:
    std::shared_ptr<const AccessibleWindowOpener> previous_;
};

}  // namespace nowplaying
