// The pure layers of the rekordbox deck reader: positioned texts into decks,
// and the choice of the playing deck between two readings.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

#include "core/unicode.h"
#include "music/key.h"
#include "nowplaying/rekordbox.h"

namespace nowplaying {

namespace {

// rekordbox shows the elapsed time as minutes and seconds; a remaining time
// carries a leading minus and so never matches. Compiled at the first use,
// not at every start of the program.
const std::regex& clockPattern() {
    static const std::regex pattern(R"(^\d{1,3}:\d{2}$)");
    return pattern;
}

// Thresholds of rekordbox's deck layout, in pixels unless a share of the
// window: a title is a tall, wide text in the upper part of the window; the
// artist sits just below it, left-aligned; tempo, key and clock share the
// artist's row further right.
constexpr double kTitleMinHeight = 15;
constexpr double kTitleMinWidthShare = 0.25;
constexpr double kTitleMaxTopShare = 0.55;
constexpr double kArtistMaxLeftShift = 6;
constexpr double kArtistMaxDrop = 32;
constexpr double kRowMaxTopShift = 8;
constexpr double kRowMinLeftShare = 0.65;
constexpr double kMinBPM = 30;
constexpr double kMaxBPM = 300;

bool isTitle(const uiaRect& t, const uiaRect& window) {
    return t.Height >= kTitleMinHeight && t.Width >= kTitleMinWidthShare * window.Width &&
           t.Top <= window.Top + kTitleMaxTopShare * window.Height;
}

// The nearest text below the title, left-aligned with it and no taller; the
// first in walk order among equally near ones.
const uiaText* artistBelow(const uiaText& title, const std::vector<uiaText>& texts) {
    const uiaText* artist = nullptr;
    for (const uiaText& u : texts) {
        const double drop = u.Rect.Top - title.Rect.Top;
        if (std::abs(u.Rect.Left - title.Rect.Left) <= kArtistMaxLeftShift && drop > 0 && drop <= kArtistMaxDrop &&
            u.Rect.Height <= title.Rect.Height && (artist == nullptr || u.Rect.Top < artist->Rect.Top)) {
            artist = &u;
        }
    }
    return artist;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isRekordboxClock(std::string_view text) { return std::regex_search(text.begin(), text.end(), clockPattern()); }

std::int64_t parseClock(std::string_view text) {
    if (text.starts_with('-')) return 0;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return 0;
    const std::string_view minutesText = text.substr(0, colon);
    const std::string_view secondsText = text.substr(colon + 1);
    if (!allDigits(minutesText) || !allDigits(secondsText)) return 0;  // also rules out a second colon
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    if (std::from_chars(minutesText.data(), minutesText.data() + minutesText.size(), minutes).ec != std::errc{} ||
        std::from_chars(secondsText.data(), secondsText.data() + secondsText.size(), seconds).ec != std::errc{}) {
        return 0;
    }
    if (seconds >= 60 || minutes > (std::numeric_limits<std::int64_t>::max() - seconds) / 60) return 0;
    return minutes * 60 + seconds;
}

std::optional<double> parseRekordboxNumber(std::string_view text) {
    // from_chars takes no plus sign; a tempo may still be shown with one.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

std::vector<rekordboxDeck> parseRekordboxDecks(const std::vector<uiaText>& texts, const uiaRect& window) {
    std::vector<rekordboxDeck> decks;
    for (const uiaText& title : texts) {
        if (!isTitle(title.Rect, window)) continue;
        const uiaText* artist = artistBelow(title, texts);
        if (artist == nullptr) continue;

        rekordboxDeck deck;
        deck.Title = title.Name;
        deck.Artist = artist->Name;
        deck.Top = title.Rect.Top;
        // A later text of the row replaces what an earlier one set.
        for (const uiaText& r : texts) {
            if (std::abs(r.Rect.Top - artist->Rect.Top) > kRowMaxTopShift ||
                r.Rect.Left <= artist->Rect.Left + kRowMinLeftShare * artist->Rect.Width) {
                continue;
            }
            if (isRekordboxClock(r.Name) && !r.Name.starts_with('-')) {
                deck.Elapsed = parseClock(r.Name);
            } else if (auto v = parseRekordboxNumber(r.Name); v && *v >= kMinBPM && *v <= kMaxBPM) {
                deck.BPM = r.Name;
            } else if (!music::ToCamelot(r.Name).empty()) {
                deck.Key = r.Name;
            }
        }
        decks.push_back(std::move(deck));
    }
    return decks;
}

std::string rekordboxFingerprint(const rekordboxDeck& deck) {
    std::string joined = deck.Title;
    joined.push_back('\0');
    joined += deck.Artist;
    return core::unicode::ToLower(core::unicode::TrimSpace(joined));
}

std::optional<rekordboxDeck> rekordboxDeckByFingerprint(const std::vector<rekordboxDeck>& decks,
                                                        std::string_view fingerprint) {
    if (fingerprint.empty()) return std::nullopt;
    for (const rekordboxDeck& deck : decks) {
        if (rekordboxFingerprint(deck) == fingerprint) return deck;
    }
    return std::nullopt;
}

rekordboxChoice selectRekordboxDeck(const std::vector<rekordboxDeck>& decks, const rekordboxClocks& previous) {
    rekordboxChoice choice;
    std::vector<const rekordboxDeck*> moved;
    std::vector<const rekordboxDeck*> running;
    for (const rekordboxDeck& deck : decks) {
        std::string fingerprint = rekordboxFingerprint(deck);
        if (fingerprint == std::string_view("\0", 1)) continue;  // neither title nor artist
        if (auto seen = previous.find(fingerprint); seen != previous.end() && seen->second != deck.Elapsed) {
            moved.push_back(&deck);
        }
        if (deck.Elapsed > 0) running.push_back(&deck);
        choice.clocks[std::move(fingerprint)] = deck.Elapsed;
    }

    // Without a previous reading nothing can be seen moving yet: a running
    // clock is the best sign of play there is.
    const auto& candidates = previous.empty() ? running : moved;
    // min_element keeps the first of equals, so walk order breaks the last tie.
    auto earlier = [](const rekordboxDeck* a, const rekordboxDeck* b) {
        if (a->Elapsed != b->Elapsed) return a->Elapsed < b->Elapsed;
        return a->Top < b->Top;
    };
    auto best = std::min_element(candidates.begin(), candidates.end(), earlier);
    if (best != candidates.end()) choice.deck = **best;
    return choice;
}

}  // namespace nowplaying
