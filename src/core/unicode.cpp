#include "core/unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace core::unicode {

namespace {

struct CodeRange {
    char32_t lo;
    char32_t hi;
};

struct CaseRange {
    char32_t lo;
    char32_t hi;
    std::uint32_t stride;
    std::int32_t delta;
};

#include "core/unicode_tables.inc"

// Above every code point: an invalid byte b compares as kInvalidBase + b, so
// it equals only the same invalid byte and never a character.
constexpr char32_t kInvalidBase = 0x110000;

constexpr bool IsAscii(unsigned char c) { return c < 0x80; }

constexpr bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char AsciiLower(char c) {
    return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool InRanges(std::span<const CodeRange> table, char32_t cp) {
    const auto it = std::partition_point(table.begin(), table.end(), [cp](const CodeRange& r) { return r.hi < cp; });
    return it != table.end() && it->lo <= cp;
}

bool IsSpace(char32_t cp) {
    if (cp < 0x80) return IsAsciiSpace(static_cast<unsigned char>(cp));
    return InRanges(kWhiteSpace, cp);
}

// Only for cp >= 0x80: the tables leave ASCII to AsciiLower.
char32_t MapCase(std::span<const CaseRange> table, char32_t cp) {
    if (cp < table.front().lo || cp > table.back().hi) return cp;
    const auto it = std::partition_point(table.begin(), table.end(),
                                         [cp](const CaseRange& r) { return r.hi < cp; });
    if (it->lo <= cp && (cp - it->lo) % it->stride == 0) {
        return static_cast<char32_t>(static_cast<std::int32_t>(cp) + it->delta);
    }
    return cp;
}

std::string MapString(std::string_view s, std::span<const CaseRange> table) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Names and keys are mostly ASCII: copy a whole ASCII run at once.
        std::size_t j = i;
        while (j < s.size() && IsAscii(static_cast<unsigned char>(s[j]))) ++j;
        if (j > i) {
            const std::size_t from = out.size();
            out.append(s.substr(i, j - i));
            std::transform(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                           out.begin() + static_cast<std::ptrdiff_t>(from), AsciiLower);
            i = j;
            continue;
        }
        const DecodedChar d = DecodeUtf8(s.substr(i));
        const char32_t mapped = d.valid ? MapCase(table, d.code) : d.code;
        if (mapped == d.code) {
            out.append(s.substr(i, d.size));
        } else {
            AppendUtf8(out, mapped);
        }
        i += d.size;
    }
    return out;
}

// The folded key of the character at s[i], advancing i past it.
char32_t NextFoldKey(std::string_view s, std::size_t& i) {
    const DecodedChar d = DecodeUtf8(s.substr(i));
    i += d.size;
    if (!d.valid) return kInvalidBase + d.code;
    if (d.code < 0x80) return static_cast<unsigned char>(AsciiLower(static_cast<char>(d.code)));
    return MapCase(kCaseFold, d.code);
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

DecodedChar DecodeUtf8(std::string_view s) {
    if (s.empty()) return {};
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1, true};
    const DecodedChar bad{b0, 1, false};

    // Well-formed sequences as the Unicode standard lists them: the bounds
    // of the second byte exclude overlong forms, surrogates and values above
    // U+10FFFF.
    std::size_t more = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 < 0xC2) {
        return bad;
    } else if (b0 < 0xE0) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (b0 < 0xF0) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 < 0xF5) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return bad;
    }
    if (s.size() <= more) return bad;
    for (std::size_t k = 1; k <= more; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if (b < lo || b > hi) return bad;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, more + 1, true};
}

std::string_view TrimSpace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto c = static_cast<unsigned char>(s[begin]);
        if (IsAscii(c)) {
            if (!IsAsciiSpace(c)) break;
            ++begin;
            continue;
        }
        const DecodedChar d = DecodeUtf8(s.substr(begin));
        if (!d.valid || !IsSpace(d.code)) break;
        begin += d.size;
    }

    std::size_t end = s.size();
    while (end > begin) {
        const auto c = static_cast<unsigned char>(s[end - 1]);
        if (IsAscii(c)) {
            if (!IsAsciiSpace(c)) break;
            --end;
            continue;
        }
        // Step back to the lead byte; no white space character is longer than
        // three bytes. A lead byte always starts a character when decoding
        // forwards too, so this finds the same last character.
        std::size_t start = end - 1;
        while (start > begin && end - start < 3 && IsContinuation(static_cast<unsigned char>(s[start]))) {
            --start;
        }
        const DecodedChar d = DecodeUtf8(s.substr(start, end - start));
        if (!d.valid || d.size != end - start || !IsSpace(d.code)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string ToLower(std::string_view s) { return MapString(s, kLowerCase); }

std::string FoldCase(std::string_view s) { return MapString(s, kCaseFold); }

bool EqualFold(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (IsAscii(ca) && IsAscii(cb)) {
            if (ca != cb && AsciiLower(static_cast<char>(ca)) != AsciiLower(static_cast<char>(cb))) return false;
            ++i;
            ++j;
            continue;
        }
        // Lengths may differ between equal characters (the Kelvin sign is
        // three bytes, its folding 'k' one), so both sides decode on their own.
        if (NextFoldKey(a, i) != NextFoldKey(b, j)) return false;
    }
    return i == a.size() && j == b.size();
}

bool IsPrint(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    return InRanges(kPrint, cp);
}

std::string_view TablesVersion() { return kTablesUnicodeVersion; }

}  // namespace core::unicode
