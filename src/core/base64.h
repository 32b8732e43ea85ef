#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Standard base64 (RFC 4648 alphabet with "=" padding), for binary data kept
// in text files.
namespace core {

std::string Base64Encode(std::string_view bytes);

// Accepts only the canonical form Base64Encode writes: no spaces or line
// breaks, padding present, unused trailing bits zero. A stored text that
// fails here was damaged, and being strict keeps that from going unnoticed.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace core
