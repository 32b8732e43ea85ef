#include "platform/tcp_ports.h"

namespace platform {

std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t) { return {}; }

}  // namespace platform
