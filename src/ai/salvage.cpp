// Placeholder until the fast salvage lands: the plain algorithm.
#include "ai/salvage.h"

#include "core/unicode.h"

namespace ai {

std::string cleanJSON(std::string_view text) {
    std::string_view s = core::unicode::TrimSpace(text);
    if (s.size() >= 7 && s.starts_with("```json")) s.remove_prefix(7);
    if (s.size() >= 3 && s.starts_with("```")) s.remove_prefix(3);
    if (s.size() >= 3 && s.ends_with("```")) s.remove_suffix(3);
    return std::string(core::unicode::TrimSpace(s));
}

std::optional<std::string_view> balancedJSONObject(std::string_view text, std::size_t start) {
    int depth = 0;
    bool inString = false, escape = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{') ++depth;
        else if (c == '}') {
            if (depth == 1) return text.substr(start, i - start + 1);
            if (--depth < 0) return std::nullopt;
        }
    }
    return std::nullopt;
}

core::Result<models::Analysis> parseAnalysis(std::string_view text) {
    std::string candidate = cleanJSON(text);
    auto accept = [](std::string_view s) -> std::optional<models::Analysis> {
        models::Analysis a;
        if (core::json::Decode(s, a) && a.Recommendations) return a;
        return std::nullopt;
    };
    if (auto a = accept(candidate)) return *a;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if (candidate[i] != '{') continue;
        if (auto obj = balancedJSONObject(candidate, i)) {
            if (auto a = accept(*obj)) return *a;
        }
    }
    std::string shown = candidate.substr(0, 160);
    return core::Fail("no valid recommendation JSON object found in \"" + shown + "\"" + (candidate.size() > 160 ? "…" : ""));
}

}  // namespace ai
