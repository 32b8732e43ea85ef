#include "platform/top_windows.h"

namespace platform {

std::vector<TopWindow> ListTopWindows(const std::unordered_set<std::uint32_t>&) { return {}; }

}  // namespace platform
