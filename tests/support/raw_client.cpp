/*
 * Implements the raw loopback client. The constructor connects once, and Send pushes bytes under a
 * ten-second deadline. ReadUntil and ReadToEnd both loop over readSome, which appends each chunk
 * to received_ and sets closed_ once the peer ends the stream. ResponseStatuses parses bytes
 * gathered this way without needing the client, framing each response by its head and its
 * Content-Length.
 */
#include "support/raw_client.h"

#include <charconv>

namespace testsupport {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

RawClient::RawClient(int port) : s_(sock::ConnectLoopback(static_cast<std::uint16_t>(port))) {}

RawClient::~RawClient() { sock::Close(s_); }

bool RawClient::Send(std::string_view bytes) {
    // Each wait lasts at most 100 ms so the loop rechecks the deadline; a socket that never
    // becomes writable leaves bytes unsent and the result is false.
    auto until = Clock::now() + 10s;
    while (!bytes.empty() && Clock::now() < until) {
        if (!sock::WaitWritable(s_, 100ms)) continue;
        long n = sock::Send(s_, bytes.data(), bytes.size());
        if (n == sock::kFailed) return false;
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
}

bool RawClient::readSome(std::chrono::milliseconds wait) {
    if (closed_ || !Connected()) return false;
    // Nothing to read within the wait is not an error: true keeps callers looping until their own
    // deadline.
    if (!sock::WaitReadable(s_, wait)) return true;
    char buffer[8192];
    long n = sock::Recv(s_, buffer, sizeof buffer);
    if (n == sock::kWouldBlock) return true;
    // Zero is an orderly close and a negative count a failure; both set closed_, so every later
    // call returns false at once.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool RawClient::ReadUntil(std::string_view text, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
        // The text may have arrived in the very read that hit the deadline or the close, so the
        // answer is a final search rather than plain false.
        if (Clock::now() >= until || !readSome(100ms)) return received_.find(text) != std::string::npos;
    }
    return true;
}

bool RawClient::ReadToEnd(std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        // readSome returns false only when the peer closed or the client never connected; closed_
        // tells these apart.
        if (!readSome(100ms)) return closed_;
    }
    return false;
}

std::vector<int> ResponseStatuses(std::string_view bytes) {
    std::vector<int> statuses;
    while (bytes.starts_with("HTTP/1.1 ")) {
        std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string_view::npos) break;
        std::string_view head = bytes.substr(0, end + 2);
        int status = 0;
        // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" yields 404.
        std::from_chars(head.data() + 9, head.data() + head.size(), status);
        std::size_t length = 0;
        if (std::size_t at = head.find("\r\nContent-Length: "); at != std::string_view::npos) {
            // 18 is the length of "\r\nContent-Length: "; a head without that header leaves length
            // 0.
            const char* digits = head.data() + at + 18;
            std::from_chars(digits, head.data() + head.size(), length);
        }
        // Example: a head ending at end=30 with Content-Length 5 needs 30+4+5=39 bytes; fewer
        // means the last response is incomplete and parsing stops.
        if (bytes.size() < end + 4 + length) break;
        statuses.push_back(status);
        bytes.remove_prefix(end + 4 + length);
    }
    return statuses;
}

}  // namespace testsupport
