#pragma once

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

// Compares under simple case folding (so "KEY" and "\u212Aey" are equal).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace core::unicode
