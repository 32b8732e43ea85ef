#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode-aware text helpers on UTF-8, driven by tables generated from the
// Unicode Character Database (scripts/gen-unicode-tables.py). Invalid UTF-8
// bytes are kept as they are and never match a letter or a space.
namespace core::unicode {

// Removes leading and trailing characters with the White_Space property.
std::string_view TrimSpace(std::string_view s);

// Maps every character to its simple lower-case form.
std::string ToLower(std::string_view s);

// Maps every character to its simple case folding: the form under which
// EqualFold compares, for use as a case-insensitive key.
std::string FoldCase(std::string_view s);

// Compares under simple case folding (so "KEY" and "\u212Aey" are equal).
bool EqualFold(std::string_view a, std::string_view b);

// True for the characters that can be shown as they are in a quoted text: a
// letter, mark, number, punctuation character or symbol (general categories
// L, M, N, P, S) and the ASCII space. Other spaces (U+00A0, U+2028), control
// and format characters, private-use, surrogate and unassigned code points
// are not printable.
bool IsPrint(char32_t cp);

// One character decoded from the front of a UTF-8 string.
struct DecodedChar {
    // The code point; for an invalid sequence, the value of its first byte.
    char32_t code = 0;
    // Bytes taken from the input: 1 to 4, or 0 for empty input.
    std::size_t size = 0;
    // False for an overlong, truncated or surrogate sequence, a stray
    // continuation byte or a value above U+10FFFF; such a sequence is taken
    // one byte at a time so that no valid character after it is swallowed.
    bool valid = false;
};
DecodedChar DecodeUtf8(std::string_view s);

// Appends the UTF-8 bytes of `cp`, which must be a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t cp);

// The Unicode version the tables were generated from, such as "15.0.0".
std::string_view TablesVersion();

}  // namespace core::unicode
