#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server_socket.h"

namespace testsupport {

// A TCP client on 127.0.0.1 that sends bytes exactly as given and keeps what
// comes back, for requests no HTTP library would send and for streams that
// must be read while they are still open.
class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return s_ != sock::kInvalid; }
    // Sends all of `bytes`; false when the peer stopped taking them.
    bool Send(std::string_view bytes);
    // Reads until `text` is among the bytes received, the peer closes, or
    // `limit` passes; true when the text came.
    bool ReadUntil(std::string_view text, std::chrono::milliseconds limit);
    // Reads until the peer closes; true when it did within `limit`.
    bool ReadToEnd(std::chrono::milliseconds limit);
    const std::string& Received() const { return received_; }

private:
    // One read of what is there within `wait`; false once the peer closed.
    bool readSome(std::chrono::milliseconds wait);

    sock::Library library_;
    sock::Handle s_ = sock::kInvalid;
    std::string received_;
    bool closed_ = false;
};

// The status codes of the HTTP responses one after another in `bytes`, each
// framed by its Content-Length; stops at the first that is not whole.
std::vector<int> ResponseStatuses(std::string_view bytes);

}  // namespace testsupport
