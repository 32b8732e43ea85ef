#include "core/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using core::unicode::AppendUtf8;
using core::unicode::DecodeUtf8;
using core::unicode::EqualFold;
using core::unicode::FoldCase;
using core::unicode::ToLower;
using core::unicode::TrimSpace;

// Escapes non-printable and non-ASCII bytes so that failures are readable.
std::string Show(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out + "\"";
}

std::string Utf8(char32_t cp) {
    std::string out;
    AppendUtf8(out, cp);
    return out;
}

TEST(UnicodeTrimSpace, RemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {" a b ", "a b"},
        {"\t\n\v\f\r a \r\n", "a"},
        // Every non-ASCII White_Space character, on both sides.
        {"\u0085x\u0085", "x"},
        {"\u00A0x\u00A0", "x"},
        {"\u1680x\u1680", "x"},
        {"\u2000\u2005\u200Ax\u200A", "x"},
        {"\u2028\u2029x\u2029\u2028", "x"},
        {"\u202Fx\u202F", "x"},
        {"\u205Fx\u205F", "x"},
        {"\u3000Tr\u00E4ck\u3000", "Tr\u00E4ck"},
        {"\u00A0 \u3000\t", ""},
        {"a\u3000b", "a\u3000b"},
        // Look like space but have no White_Space property.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},
        {"\u180Ex\u180E", "\u180Ex\u180E"},
        // A four-byte character next to trailing space is kept whole.
        {"\U0001F3B5\u2028", "\U0001F3B5"},
        {"\u2028\U0001F3B5", "\U0001F3B5"},
        // Invalid bytes are never space, even when they resemble one.
        {"\xA0x\xA0", "\xA0x\xA0"},                  // Latin-1 no-break space
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong U+0020
        {"x\x80\xA8", "x\x80\xA8"},                  // tail of U+2028 without its lead
        {"x\xE3\x80", "x\xE3\x80"},                  // U+3000 cut short
        {"x\xC2", "x\xC2"},
        {" \xFF ", "\xFF"},
        {"\xE2\xE2\x80\xA8", "\xE2"},                // stray lead byte, then a real U+2028
        {"\x80\xE3\x80\x80", "\x80"},
    };
    for (const Case& c : cases) {
        const std::string_view got = TrimSpace(c.in);
        EXPECT_EQ(got, c.want) << "TrimSpace(" << Show(c.in) << ") = " << Show(got);
        // A view into the input, not a copy.
        if (!got.empty()) {
            EXPECT_GE(got.data(), c.in.data());
            EXPECT_LE(got.data() + got.size(), c.in.data() + c.in.size());
        }
    }
}

TEST(UnicodeToLower, AppliesTheSimpleLowerCaseMapping) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"GPT-5", "gpt-5"},
        {"already lower 123 !?", "already lower 123 !?"},
        {"\u00C0\u00C9", "\u00E0\u00E9"},
        {"Beyonc\u00C9 - D\u00C9J\u00C0 VU", "beyonc\u00E9 - d\u00E9j\u00E0 vu"},
        {"\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0438\u0432\u0435\u0442"},
        // Simple mapping: no final-sigma rule, so every capital sigma gives σ.
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},
        {"\u03C2", "\u03C2"},
        // Turkish dotted capital I: the simple mapping drops the dot, and the
        // plain I is lowered without the Turkic rule.
        {"\u0130", "i"},
        {"I\u0131", "i\u0131"},
        // Alternating upper/lower blocks: the lower-case letters between the
        // capitals must stay as they are.
        {"\u0100\u0101\u012E\u012F", "\u0101\u0101\u012F\u012F"},
        {"\u01C4\u01C5\u01C6", "\u01C6\u01C6\u01C6"},
        // The byte length changes: 3 to 1, 3 to 2, 2 to 3 bytes.
        {"\u212A", "k"},
        {"\u1E9E", "\u00DF"},
        {"\u023A", "\u2C65"},
        {"\u2126", "\u03C9"},
        {"\U00010400", "\U00010428"},
        {"\U0001E900", "\U0001E922"},
        // Lower-case and uncased characters are left alone.
        {"\u00DF\u13F8\U0001F3B5", "\u00DF\u13F8\U0001F3B5"},
        // Invalid bytes pass through, and do not disturb their neighbours.
        {"A\xFF" "B", "a\xFF" "b"},
        {"\xC3" "A", "\xC3" "a"},
        {"\xC9\xC0", "\xC9\xC0"},          // Latin-1 capitals are not decoded
        {"\xC1\x81", "\xC1\x81"},          // overlong 'A' stays as it is
        {"\xED\xA0\x80X", "\xED\xA0\x80x"},  // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(ToLower(c.in)), Show(c.want)) << "ToLower(" << Show(c.in) << ")";
    }
}

TEST(UnicodeFoldCase, AppliesTheSimpleCaseFolding) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"Mix MASTER", "mix master"},
        {"\u212A\u017F", "ks"},
        // Folding differs from lowering here: final sigma and Cherokee, whose
        // small letters fold to the capitals.
        {"\u03C2\u03A3", "\u03C3\u03C3"},
        {"\u13F8\uAB70", "\u13F0\u13A0"},
        // Full folding would give "ss"; simple folding keeps one letter.
        {"\u00DF\u1E9E", "\u00DF\u00DF"},
        // Only the Turkic (T) entry maps U+0130 to 'i'; simple folding leaves it.
        {"\u0130", "\u0130"},
        {"\xFF" "A\xC3", "\xFF" "a\xC3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(FoldCase(c.in)), Show(c.want)) << "FoldCase(" << Show(c.in) << ")";
    }
}

TEST(UnicodeEqualFold, ComparesUnderSimpleCaseFolding) {
    struct Case {
        std::string a;
        std::string b;
        bool want;
    };
    const Case cases[] = {
        {"", "", true},
        {"a", "", false},
        {"GPT-5", "gpt-5", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"@", "`", false},  // differ by 0x20 but are not letters
        {"[", "{", false},
        {"KEY", "\u212Aey", true},
        {"\u212A", "k", true},
        {"\u212A", "K", true},
        {"\u017F", "S", true},
        {"\u017Ftop", "STOP", true},
        {"\u00DF", "ss", false},
        {"\u1E9E", "\u00DF", true},
        {"\u0130", "i", false},
        {"\u0130", "I", false},
        {"\u0131", "I", false},
        {"\u0130", "\u0130", true},
        {"\u03C2", "\u03A3", true},
        {"\u03C3", "\u03C2", true},
        {"\u01C4", "\u01C5", true},
        {"\u00C0\u00C9", "\u00E0\u00E9", true},
        {"\u13F8", "\u13F0", true},
        {"\U00010400", "\U00010428", true},
        {"\u00E9", "e", false},
        // Invalid bytes equal only the very same byte.
        {"\xFF", "\xFF", true},
        {"\xFF", "\xFE", false},
        {"a\xE9", "A\xE9", true},
        {"\xC9", "\xE9", false},         // Latin-1 É and é are bytes, not letters
        {"\xE9", "\u00E9", false},
        {"\xC3", "\u00C3", false},       // a lead byte alone is not the character
        {"\xE2\x84", "k", false},        // truncated Kelvin sign
        {"\xC1\x8B", "K", false},        // overlong 'K'
        {"\xC1\x8B", "\xC1\x8B", true},
        {"\x80" "A", "\x80" "a", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualFold(c.a, c.b), c.want) << "EqualFold(" << Show(c.a) << ", " << Show(c.b) << ")";
        EXPECT_EQ(EqualFold(c.b, c.a), c.want) << "EqualFold(" << Show(c.b) << ", " << Show(c.a) << ")";
    }
}

TEST(UnicodeIsPrint, LettersMarksNumbersPunctuationSymbolsAndTheAsciiSpace) {
    struct Case {
        char32_t cp;
        bool want;
    };
    const Case cases[] = {
        {' ', true},      {'A', true},      {'~', true},     {'!', true},
        {0x00, false},    {'\t', false},    {0x1F, false},   {0x7F, false},
        {0x80, false},    {0x9F, false},    // C1 controls
        {0xA0, false},    // no-break space: a space, but not the ASCII one
        {0xA1, true},     {0xAD, false},    // soft hyphen is a format character (Cf)
        {0xE9, true},     {0x0301, true},   // combining acute accent (Mn)
        {0x0378, false},  // unassigned
        {0x2028, false},  {0x2029, false},  {0x3000, false}, {0x200B, false}, {0xFEFF, false},
        {0x2026, true},   {0x20AC, true},   {0xFFFD, true},
        {0x4E00, true},   {0x9FFF, true},   // inside a First/Last block of UnicodeData.txt
        {0xD800, false},  {0xDFFF, false},  {0xE000, false}, {0xF8FF, false},
        {0xFFFE, false},  {0xFFFF, false},
        {0x1F3B5, true},  {0x20000, true},  {0x2A6DF, true}, {0xE0001, false},
        {0xF0000, false}, {0x10FFFF, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::unicode::IsPrint(c.cp), c.want) << "U+" << std::hex << static_cast<std::uint32_t>(c.cp);
    }
}

TEST(UnicodeDecodeUtf8, AcceptsOnlyWellFormedSequences) {
    struct Case {
        std::string in;
        char32_t code;
        std::size_t size;
        bool valid;
    };
    const Case cases[] = {
        {"", 0, 0, false},
        {"A", 'A', 1, true},
        {std::string(1, '\0'), 0, 1, true},
        {"\x7F", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xC3\xA9xyz", 0xE9, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},
        {"\xEE\x80\x80", 0xE000, 3, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        // Invalid: reported as the first byte alone.
        {"\x80", 0x80, 1, false},
        {"\xBF\x80", 0xBF, 1, false},
        {"\xC0\x80", 0xC0, 1, false},          // overlong NUL
        {"\xC1\xBF", 0xC1, 1, false},
        {"\xE0\x9F\xBF", 0xE0, 1, false},      // overlong
        {"\xED\xA0\x80", 0xED, 1, false},      // surrogate
        {"\xED\xBF\xBF", 0xED, 1, false},
        {"\xF0\x8F\xBF\xBF", 0xF0, 1, false},  // overlong
        {"\xF4\x90\x80\x80", 0xF4, 1, false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", 0xF5, 1, false},
        {"\xFF", 0xFF, 1, false},
        {"\xC3", 0xC3, 1, false},              // cut short
        {"\xE2\x82", 0xE2, 1, false},
        {"\xF0\x9F\x8E", 0xF0, 1, false},
        {"\xC3" "A", 0xC3, 1, false},          // the 'A' is not swallowed
        {"\xE2\x82" "A", 0xE2, 1, false},
    };
    for (const Case& c : cases) {
        const auto d = DecodeUtf8(c.in);
        EXPECT_EQ(static_cast<std::uint32_t>(d.code), static_cast<std::uint32_t>(c.code)) << Show(c.in);
        EXPECT_EQ(d.size, c.size) << Show(c.in);
        EXPECT_EQ(d.valid, c.valid) << Show(c.in);
        // Encoding is the way back: a well-formed sequence comes out byte for byte.
        if (c.valid) EXPECT_EQ(Show(Utf8(c.code)), Show(c.in.substr(0, c.size)));
    }
}

// Facts quoted from the Unicode data files, checked whatever machine runs the
// tests (the files themselves are not needed here).
TEST(UnicodeTables, AgreeWithQuotedDataFileLines) {
    const std::string version(core::unicode::TablesVersion());
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;

    // UnicodeData.txt: "212A;KELVIN SIGN;Lu;0;L;004B;;;;N;DEGREES KELVIN;;;006B;"
    EXPECT_EQ(ToLower(Utf8(0x212A)), "k");
    // UnicodeData.txt: "0130;LATIN CAPITAL LETTER I WITH DOT ABOVE;...;;;0069;"
    EXPECT_EQ(ToLower(Utf8(0x0130)), "i");
    // UnicodeData.txt: "03A3;GREEK CAPITAL LETTER SIGMA;...;;03C3;"
    EXPECT_EQ(ToLower(Utf8(0x03A3)), Utf8(0x03C3));
    // CaseFolding.txt: "1E9E; S; 00DF;" (and "1E9E; F; 0073 0073;", not used)
    EXPECT_EQ(FoldCase(Utf8(0x1E9E)), Utf8(0x00DF));
    // CaseFolding.txt: "017F; C; 0073;"
    EXPECT_EQ(FoldCase(Utf8(0x017F)), "s");
    // CaseFolding.txt: "03C2; C; 03C3;"
    EXPECT_EQ(FoldCase(Utf8(0x03C2)), Utf8(0x03C3));
    // UnicodeData.txt: "00AD;SOFT HYPHEN;Cf;..." and "0300;COMBINING GRAVE ACCENT;Mn;..."
    EXPECT_FALSE(core::unicode::IsPrint(0x00AD));
    EXPECT_TRUE(core::unicode::IsPrint(0x0300));
    // PropList.txt: "2000..200A ; White_Space" and "205F ; White_Space"
    EXPECT_TRUE(TrimSpace(Utf8(0x2000) + Utf8(0x200A) + Utf8(0x205F)).empty());
    EXPECT_FALSE(TrimSpace(Utf8(0x200B)).empty());
}

// The data files as installed by Debian's unicode-data package.
std::string UcdDir() {
    if (const char* dir = std::getenv("ZEVRUN_UCD_DIR"); dir && *dir) return dir;
    return "/usr/share/unicode";
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string_view> Fields(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> out;
    while (true) {
        const auto semi = line.find(';');
        std::string_view f = line.substr(0, semi);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
        out.push_back(f);
        if (semi == std::string_view::npos) break;
        line.remove_prefix(semi + 1);
    }
    return out;
}

char32_t Hex(std::string_view s) {
    std::uint32_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v, 16);
    return v;
}

// Checks every code point against the data files the tables were generated
// from, which catches a slip in the range packing of the generator or in the
// lookup. Skipped where the files are missing or are another version.
TEST(UnicodeTables, MatchTheInstalledDataFilesForEveryCodePoint) {
    const std::string dir = UcdDir();
    const auto unicodeData = ReadLines(dir + "/UnicodeData.txt");
    const auto caseFolding = ReadLines(dir + "/CaseFolding.txt");
    const auto propList = ReadLines(dir + "/PropList.txt");
    if (!unicodeData || !caseFolding || !propList || caseFolding->empty()) {
        GTEST_SKIP() << "the Unicode data files are not in " << dir << " (set ZEVRUN_UCD_DIR)";
    }
    const std::string wantHeader = "# CaseFolding-" + std::string(core::unicode::TablesVersion()) + ".txt";
    if (caseFolding->front() != wantHeader) {
        GTEST_SKIP() << "the data files are " << caseFolding->front() << ", the tables " << wantHeader;
    }

    std::map<char32_t, char32_t> lower;
    for (const std::string& line : *unicodeData) {
        const auto f = Fields(line);
        if (f.size() == 15 && !f[13].empty()) lower[Hex(f[0])] = Hex(f[13]);
    }
    std::map<char32_t, char32_t> fold;
    for (const std::string& line : *caseFolding) {
        const auto f = Fields(line);
        if (f.size() >= 3 && (f[1] == "C" || f[1] == "S")) fold[Hex(f[0])] = Hex(f[2]);
    }
    std::set<char32_t> space;
    for (const std::string& line : *propList) {
        const auto f = Fields(line);
        if (f.size() < 2 || f[1] != "White_Space") continue;
        const auto dots = f[0].find("..");
        const char32_t lo = Hex(f[0].substr(0, dots));
        const char32_t hi = dots == std::string_view::npos ? lo : Hex(f[0].substr(dots + 2));
        for (char32_t cp = lo; cp <= hi; ++cp) space.insert(cp);
    }
    // Guards against a parse that silently found nothing.
    ASSERT_GT(lower.size(), 1000u);
    ASSERT_GT(fold.size(), 1000u);
    ASSERT_EQ(space.size(), 25u);

    // Case and space data live in the first two planes; above them a sample is
    // enough to show that nothing there is mapped by mistake.
    int failures = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && failures < 20; cp += cp < 0x20000 ? 1 : 0xFF) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string s = Utf8(cp);
        const auto l = lower.find(cp);
        const auto fo = fold.find(cp);
        const std::string wantLower = l == lower.end() ? s : Utf8(l->second);
        const std::string wantFold = fo == fold.end() ? s : Utf8(fo->second);
        const bool wantSpace = space.contains(cp);
        if (ToLower(s) != wantLower || FoldCase(s) != wantFold || TrimSpace(s).empty() != wantSpace ||
            !EqualFold(s, wantFold)) {
            ++failures;
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp) << ": ToLower " << Show(ToLower(s))
                          << " want " << Show(wantLower) << ", FoldCase " << Show(FoldCase(s)) << " want "
                          << Show(wantFold) << ", space " << TrimSpace(s).empty() << " want " << wantSpace;
        }
    }
}

// Every code point against the general categories in UnicodeData.txt,
// including the blocks listed only by their first and last code points.
TEST(UnicodeTables, PrintableMatchesTheInstalledCategories) {
    const std::string dir = UcdDir();
    const auto unicodeData = ReadLines(dir + "/UnicodeData.txt");
    const auto caseFolding = ReadLines(dir + "/CaseFolding.txt");
    if (!unicodeData || !caseFolding || caseFolding->empty()) {
        GTEST_SKIP() << "the Unicode data files are not in " << dir << " (set ZEVRUN_UCD_DIR)";
    }
    const std::string wantHeader = "# CaseFolding-" + std::string(core::unicode::TablesVersion()) + ".txt";
    if (caseFolding->front() != wantHeader) {
        GTEST_SKIP() << "the data files are " << caseFolding->front() << ", the tables " << wantHeader;
    }

    std::vector<bool> printable(0x110000, false);
    std::optional<char32_t> first;
    for (const std::string& line : *unicodeData) {
        const auto f = Fields(line);
        if (f.size() != 15) continue;
        const char32_t cp = Hex(f[0]);
        if (f[1].ends_with(", First>")) {
            first = cp;
            continue;
        }
        const char32_t lo = f[1].ends_with(", Last>") && first ? *first : cp;
        first.reset();
        const bool print = !f[2].empty() && std::string_view("LMNPS").find(f[2][0]) != std::string_view::npos;
        for (char32_t c = lo; c <= cp; ++c) printable[c] = print;
    }
    printable[' '] = true;  // a separator (Zs), printable all the same
    ASSERT_GT(std::count(printable.begin(), printable.end(), true), 100000);

    int failures = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && failures < 20; ++cp) {
        if (core::unicode::IsPrint(cp) != printable[cp]) {
            ++failures;
            ADD_FAILURE() << "IsPrint(U+" << std::hex << static_cast<std::uint32_t>(cp) << ") is "
                          << core::unicode::IsPrint(cp);
        }
    }
}

}  // namespace
