/*
 * Turns a key name into its Camelot code in stages. A text that already is a code is upper-cased
 * and returned. Otherwise sharp and flat signs and dashes are replaced, and the mode is taken from
 * the words or from a trailing m or M on the note. Then "Note mode" is looked up in kKeyNames.
 * Anything that fails a stage comes back as the trimmed input.
 */
#include "music/key.h"

#include <array>
#include <utility>
#include <vector>

#include "core/unicode.h"

namespace music {

namespace {

using core::unicode::TrimSpace;

// One row of the lookup: a name spelled exactly as ToCamelot builds it, such as "Ab minor", and
// its code. Several names share one code.
struct KeyName {
    std::string_view name;
    std::string_view code;
};

// The note names that have a Camelot code. C flat exists only as a major key;
// E sharp, F flat and B sharp are deliberately absent.
constexpr std::array<KeyName, 35> kKeyNames{{
    {"G# minor", "1A"}, {"Ab minor", "1A"}, {"D# minor", "2A"}, {"Eb minor", "2A"}, {"A# minor", "3A"},
    {"Bb minor", "3A"}, {"F minor", "4A"},  {"C minor", "5A"},  {"G minor", "6A"},  {"D minor", "7A"},
    {"A minor", "8A"},  {"E minor", "9A"},  {"B minor", "10A"}, {"F# minor", "11A"}, {"Gb minor", "11A"},
    {"C# minor", "12A"}, {"Db minor", "12A"},
    {"B major", "1B"},  {"Cb major", "1B"}, {"F# major", "2B"}, {"Gb major", "2B"}, {"C# major", "3B"},
    {"Db major", "3B"}, {"G# major", "4B"}, {"Ab major", "4B"}, {"D# major", "5B"}, {"Eb major", "5B"},
    {"A# major", "6B"}, {"Bb major", "6B"}, {"F major", "7B"},  {"C major", "8B"},  {"G major", "9B"},
    {"D major", "10B"}, {"A major", "11B"}, {"E major", "12B"},
}};

// A whole text of 1-12 (no leading zero) followed by a or b, in either case.
bool isCamelotCode(std::string_view s) {
    // Two characters ("8a") or three ("12B"); any other length cannot be a code.
    if (s.size() < 2 || s.size() > 3) return false;
    char letter = s.back();
    if (letter != 'a' && letter != 'A' && letter != 'b' && letter != 'B') return false;
    std::string_view number = s.substr(0, s.size() - 1);
    // One digit: 1 to 9, so "0A" fails.
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // Two digits: only 10, 11 or 12, so "13A" and "01A" fail.
    return number[0] == '1' && number[1] >= '0' && number[1] <= '2';
}

// Matches are replaced left to right and never overlap: "---" with from "--" gives to followed by
// "-".
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.substr(i, from.size()) == from) {
            out.append(to);
            i += from.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < s.size()) {
        auto ch = core::unicode::DecodeUtf8(s.substr(i));
        // A character counts as space when TrimSpace removes it whole. An invalid byte never does,
        // so it starts or extends a field like any other byte.
        bool space = ch.valid && TrimSpace(s.substr(i, ch.size)).empty();
        if (space) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        // The input from i is never empty here, so ch.size is at least 1 and the loop always
        // advances; an invalid sequence moves one byte.
        i += ch.size;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

}  // namespace

std::string ToCamelot(std::string_view key) {
    std::string_view trimmed = TrimSpace(key);
    if (trimmed.empty()) return {};

    // Only ASCII spaces are dropped, and only for the code test, so " 8 a" is a code; the name
    // path below still uses trimmed.
    std::string compact;
    for (char c : trimmed) {
        if (c != ' ') compact.push_back(c);
    }
    if (isCamelotCode(compact)) {
        for (char& c : compact) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return compact;
    }

    // Sharp and flat signs become ASCII, and en dashes and hyphens become spaces, so "F♯-min"
    // reads as "F# min".
    std::string normalized = replaceAll(trimmed, "\u266F", "#");
    normalized = replaceAll(normalized, "\u266D", "b");
    normalized = replaceAll(normalized, "\u2013", " ");
    normalized = replaceAll(normalized, "-", " ");
    // Trimmed again, since a leading or trailing dash has just become a space.
    normalized = std::string(TrimSpace(normalized));

    std::string lower = core::unicode::ToLower(normalized);
    std::string_view mode;
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The mode is searched across the whole lower-cased text, and minor is tried first: "A Minor"
    // and "F# min" both give minor.
    if (has("minor") || has(" min") || lower.ends_with("min")) {
        mode = "minor";
    } else if (has("major") || has(" maj") || lower.ends_with("maj")) {
        mode = "major";
    }

    auto parts = fields(normalized);
    if (parts.empty()) return std::string(trimmed);
    std::string_view note = parts[0];
    // Only when no mode word was found does a trailing m mean minor and M major: "Am" is A minor,
    // "CM" is C major. A lone "m" is too short to count.
    if (mode.empty() && note.size() >= 2 && (note.back() == 'm' || note.back() == 'M')) {
        mode = note.back() == 'm' ? "minor" : "major";
        note.remove_suffix(1);
    }
    // A bare note such as "A" has no mode, so it gets no code.
    if (mode.empty()) return std::string(trimmed);

    std::string candidate(note);
    // Only the first letter is raised, so "bb" becomes "Bb" and its flat survives, matching how
    // the table spells every name.
    if (candidate[0] >= 'a' && candidate[0] <= 'z') candidate[0] = static_cast<char>(candidate[0] - 'a' + 'A');
    candidate.append(" ").append(mode);
    // Exact match on the whole candidate; a note not in the table, such as "E#", falls through to
    // the trimmed input.
    for (const KeyName& entry : kKeyNames) {
        if (entry.name == candidate) return std::string(entry.code);
    }
    return std::string(trimmed);
}

}  // namespace music
