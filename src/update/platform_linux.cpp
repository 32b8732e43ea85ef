#include "update/checker.h"

namespace update {

// The Linux build asks for the Linux release: the Windows installer is of no
// use here.
std::string platformName() { return "linux"; }

}  // namespace update
