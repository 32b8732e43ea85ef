/*
 * The Windows build asks the server for the Windows release.
 */
#include "update/checker.h"

namespace update {

std::string platformName() { return "windows"; }

}  // namespace update
