/*
 * Socket move assignment for both platforms: closes the held handle, then takes the other's.
 */
#include "platform/loopback.h"

namespace platform::net {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

}  // namespace platform::net
