#include "platform/processes.h"

namespace platform {

core::Result<std::vector<ProcessEntry>> ListProcesses() { return core::Fail("process list not available yet"); }

}  // namespace platform
