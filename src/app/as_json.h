#pragma once

#include "core/error.h"
#include "core/json.h"

namespace app {

// A record as the page receives it.
template <class T>
core::Result<core::json::Value> asJSON(const T& value) {
    auto text = core::json::Encode(value);
    if (!text) return std::unexpected(text.error());
    return core::json::Parse(*text);
}

}  // namespace app
