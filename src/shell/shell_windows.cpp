#include "shell/shell.h"

namespace shell {

// The Windows window (WebView2) is a piece of its own; until it lands the
// command-line operations and browser mode are what this build offers.
core::Status Run(Program) {
    return core::Fail("this build has no desktop window yet; \"zevrun --browser\" serves Zevrun to a browser instead");
}

}  // namespace shell
