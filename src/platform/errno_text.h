#pragma once

#include <string>

namespace platform {

// A system's message as an error text of ours: first letter in lower case,
// no final full stop ("No such file or directory." -> "no such file or directory").
std::string MessageText(std::string message);

// The text of an errno value, as MessageText gives it.
std::string ErrnoText(int err);

}  // namespace platform
