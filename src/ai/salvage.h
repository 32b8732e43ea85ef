#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "models/records.h"

// Recovers the analysis from a model reply that came as text (prose, a fenced
// block) instead of a structured tool call.
namespace ai {

// The reply without surrounding white space and without the fence of a code
// block: a leading "```json" (lower case only) or "```", a trailing "```".
std::string cleanJSON(std::string_view text);

// The object that opens at text[start]: the text up to and including the "}"
// that closes it, counting braces outside double-quoted strings only (a
// backslash in a string escapes the next byte). nullopt when the text ends
// first. Says nothing about whether the part between is JSON.
std::optional<std::string_view> balancedJSONObject(std::string_view text, std::size_t start);

// The analysis in a reply: the whole cleaned reply when it decodes as an
// analysis with a recommendation list (an empty one counts, null does not),
// else the first object in it, by where it opens, that does; objects inside
// other objects and inside strings are candidates too. Fails with
//   no valid recommendation JSON object found in "<reply>"
// quoting the cleaned reply as Go's strconv.Quote does (its first 160 bytes,
// then "…", when it is longer). Runs in time linear in the reply, however
// many candidates it holds.
core::Result<models::Analysis> parseAnalysis(std::string_view text);

namespace detail {

// The object parseAnalysis decodes from an already cleaned reply, as found by
// the linear search alone, before the decoder confirms it; nullopt when there
// is none. Lets tests compare the search with the plain one directly.
std::optional<std::string_view> findAnalysisObject(std::string_view candidate);

}  // namespace detail

}  // namespace ai
