#pragma once

// The salvage done the plain way, for comparison with ai::parseAnalysis: every
// "{" cut out by brace counting and run through the real decoder. Quadratic,
// so only for small inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/salvage.h"
#include "core/json.h"
#include "core/unicode.h"
#include "models/records.h"

namespace salvage_reference {

inline std::optional<std::string_view> Balanced(std::string_view text, std::size_t start) {
    long depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return text.substr(start, i - start + 1);
            if (--depth < 0) return std::nullopt;
        }
    }
    return std::nullopt;
}

inline std::optional<models::Analysis> Accept(std::string_view text) {
    models::Analysis analysis;
    if (!core::json::Decode(text, analysis) || !analysis.Recommendations) return std::nullopt;
    return analysis;
}

// strconv.Quote of Go, written out from its definition.
inline std::string GoQuote(std::string_view s) {
    const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto d = core::unicode::DecodeUtf8(s.substr(i));
        if (!d.valid) {
            const auto b = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            ++i;
            continue;
        }
        const std::uint32_t r = d.code;
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (core::unicode::IsPrint(r)) {
            out += s.substr(i, d.size);
        } else if (r == 7 || r == 8 || r == 12 || r == 10 || r == 13 || r == 9 || r == 11) {
            out += '\\';
            out += "abtnvfr"[r - 7];
        } else {
            int digits = r < 0x20 || r == 0x7F ? 2 : r < 0x10000 ? 4 : 8;
            out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
            for (int k = digits - 1; k >= 0; --k) out += hex[(r >> (4 * k)) & 15];
        }
        i += d.size;
    }
    return out + "\"";
}

struct Outcome {
    core::Result<models::Analysis> result;
    // Where in the cleaned reply the accepted object is; the whole reply when
    // it was accepted as a whole.
    std::optional<std::string_view> object;
};

// The salvage of an already cleaned reply (ai::cleanJSON).
inline Outcome ParseCandidate(const std::string& candidate) {
    if (auto whole = Accept(candidate)) return {*whole, std::string_view(candidate)};
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if (candidate[i] != '{') continue;
        const auto object = Balanced(candidate, i);
        if (!object) continue;
        if (auto analysis = Accept(*object)) return {*analysis, object};
    }
    std::string message =
        "no valid recommendation JSON object found in " + GoQuote(std::string_view(candidate).substr(0, 160));
    if (candidate.size() > 160) message += "\xE2\x80\xA6";
    return {core::Fail(message), std::nullopt};
}

}  // namespace salvage_reference
