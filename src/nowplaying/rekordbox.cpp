// rekordbox's deck reader: finds rekordbox's window, reads its texts through
// the accessibility seam and keeps, in Native, the clocks of the previous
// reading to tell which deck plays.

#include <mutex>
#include <utility>

#include "core/unicode.h"
#include "nowplaying/native.h"
#include "nowplaying/rekordbox.h"

namespace nowplaying {

namespace {

// The deepest level the walk reads children of: texts come from levels 1 to
// 33 below the window. rekordbox's deck texts sit well inside that, and it
// bounds the cost of a tree that nests without end.
constexpr int kMaxWalkDepth = 32;

std::mutex openerMu;
std::shared_ptr<const AccessibleWindowOpener> openerOverride;  // null: the OS's

std::expected<std::unique_ptr<platform::AccessibleElement>, platform::AccessibilityError> openWindow(
    std::uintptr_t window) {
    std::shared_ptr<const AccessibleWindowOpener> opener;
    {
        std::lock_guard lock(openerMu);
        opener = openerOverride;
    }
    return opener ? (*opener)(window) : platform::OpenAccessibleWindow(window);
}

// The element's name, trimmed; empty when it could not be read.
std::string elementName(platform::AccessibleElement& element) {
    auto name = element.Name();
    return name ? std::string(core::unicode::TrimSpace(*name)) : std::string();
}

std::optional<uiaRect> elementRect(platform::AccessibleElement& element) {
    auto r = element.BoundingRect();
    if (!r) return std::nullopt;
    // In doubles, so that a rectangle at the edges of the int range can't overflow.
    return uiaRect{static_cast<double>(r->left), static_cast<double>(r->top),
                   static_cast<double>(r->right) - static_cast<double>(r->left),
                   static_cast<double>(r->bottom) - static_cast<double>(r->top)};
}

}  // namespace

ScopedAccessibleWindowOpener::ScopedAccessibleWindowOpener(AccessibleWindowOpener opener) {
    auto replacement = std::make_shared<const AccessibleWindowOpener>(std::move(opener));
    std::lock_guard lock(openerMu);
    previous_ = std::exchange(openerOverride, std::move(replacement));
}

ScopedAccessibleWindowOpener::~ScopedAccessibleWindowOpener() {
    std::lock_guard lock(openerMu);
    openerOverride = std::move(previous_);
}

core::Result<platform::TopWindow> rekordboxWindow(Look& look) {
    std::unordered_set<std::uint32_t> pids;
    for (const platform::ProcessEntry& p : look.Processes()) {
        // Only a lower-case ".exe" is cut, as rekordbox's installer names it.
        std::string_view name = p.exeFile;
        if (name.size() > 3 && name.ends_with(".exe")) name.remove_suffix(4);
        if (core::unicode::EqualFold(name, "rekordbox")) pids.insert(p.pid);
    }
    if (pids.empty()) return std::unexpected(nothingFound("rekordbox is not running"));
    for (const platform::TopWindow& w : look.Sys().TopWindows(pids)) {
        if (pids.contains(w.pid) && w.visible) return w;
    }
    return std::unexpected(nothingFound("no visible rekordbox window"));
}

core::Status walkUIAText(const core::Context& ctx, platform::AccessibleElement& element, int depth,
                         std::vector<uiaText>& out) {
    if (depth > kMaxWalkDepth) return {};
    if (auto err = ctx.Err()) return std::unexpected(*err);
    for (auto child = element.FirstChild(); child != nullptr; child = child->NextSibling()) {
        std::string name = elementName(*child);
        auto rect = elementRect(*child);
        if (!name.empty() && rect && rect->Width > 0 && rect->Height > 0) out.push_back({std::move(name), *rect});
        // A level entered after the limit passed stops at once; what the
        // levels under way still read is kept.
        (void)walkUIAText(ctx, *child, depth + 1, out);
    }
    return {};
}

core::Result<rekordboxTexts> readRekordboxTexts(const core::Context& ctx, std::uintptr_t window) {
    auto root = openWindow(window);
    if (!root) {
        const platform::AccessibilityError& e = root.error();
        switch (e.step) {
            case platform::AccessibilityError::Step::initialize:
                return core::FailWrap("initialize rekordbox accessibility", e.cause);
            case platform::AccessibilityError::Step::open:
                return core::FailWrap("open rekordbox accessibility", e.cause);
            case platform::AccessibilityError::Step::noElement:
                break;
        }
        return std::unexpected(nothingFound("rekordbox window not readable: " + e.cause.Text()));
    }
    rekordboxTexts read;
    read.window = elementRect(**root).value_or(uiaRect{});
    if (auto walked = walkUIAText(ctx, **root, 0, read.texts); !walked) return std::unexpected(walked.error());
    return read;
}

core::Result<std::vector<rekordboxDeck>> readRekordboxDecks(const core::Context& ctx, std::uintptr_t window) {
    auto read = readRekordboxTexts(ctx, window);
    if (!read) return std::unexpected(read.error());
    return parseRekordboxDecks(read->texts, read->window);
}

core::Result<Track> Native::currentRekordbox(const core::Context& ctx, Look& look) {
    auto window = rekordboxWindow(look);
    if (!window) {
        // A restarted rekordbox starts afresh, like the first reading.
        std::lock_guard lock(mu_);
        rekordboxElapsed_.clear();
        rekordboxCurrent_.clear();
        rekordboxUnchanged_ = 0;
        return std::unexpected(window.error());
    }

    // Reading the window is the slow part and runs without the lock; a
    // failed reading leaves the state as it was.
    auto decks = readRekordboxDecks(ctx, window->handle);
    if (!decks) return std::unexpected(decks.error());

    std::optional<rekordboxDeck> deck;
    {
        std::lock_guard lock(mu_);
        rekordboxChoice choice = selectRekordboxDeck(*decks, rekordboxElapsed_);
        if (choice.deck) {
            rekordboxCurrent_ = rekordboxFingerprint(*choice.deck);
            rekordboxUnchanged_ = 0;
            deck = std::move(choice.deck);
        } else if (rekordboxUnchanged_ != 0) {
            ++rekordboxUnchanged_;
        } else {
            // One reading of grace: a clock that shows whole seconds may not
            // have turned between two readings although the deck plays.
            deck = rekordboxDeckByFingerprint(*decks, rekordboxCurrent_);
            rekordboxUnchanged_ = 1;
        }
        rekordboxElapsed_ = std::move(choice.clocks);
    }

    if (!deck) {
        return std::unexpected(
            nothingFound(decks->empty() ? "no rekordbox deck on screen" : "no rekordbox deck is playing"));
    }
    Track track;
    track.Title = std::move(deck->Title);
    track.Artist = std::move(deck->Artist);
    track.BPM = parseRekordboxNumber(deck->BPM).value_or(0);
    track.Key = std::move(deck->Key);
    track.Source = "rekordbox";
    track.Detection = "rekordbox deck metadata";
    return track;
}

}  // namespace nowplaying
