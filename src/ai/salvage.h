#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "models/records.h"

// Recovers the model's answer from free text, for replies that put the JSON
// into prose or a fenced block instead of the forced tool call.
namespace ai {

// Strips surrounding white space and a ``` or ```json fence.
std::string cleanJSON(std::string_view text);

// The balanced JSON object that starts at `start` (where text holds "{").
std::optional<std::string_view> balancedJSONObject(std::string_view text, std::size_t start);

// The first object in the text that decodes as an Analysis with a
// recommendation list.
core::Result<models::Analysis> parseAnalysis(std::string_view text);

}  // namespace ai
