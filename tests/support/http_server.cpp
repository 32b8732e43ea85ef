/*
 * Serves scripted HTTP/1.1 replies on a loopback socket and records every request it parses. The
 * constructor opens the listener and starts an acceptor thread running AcceptLoop, which starts
 * one thread per connection running Serve. Serve reads a request head and a Content-Length body;
 * Record stores the request and wakes WaitForRequests; NextReply takes a queued reply, otherwise
 * the handler's; Respond writes that reply with its framing, delays and drops. Every blocking loop
 * polls in kSlice steps and rechecks stopping, so the destructor sets stopping, then joins the
 * acceptor and the connection threads, then closes the listener.
 */
#include "support/http_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "support/http_server_socket.h"

namespace testsupport {

namespace {

// How often blocked waits look whether the server is being stopped.
constexpr std::chrono::milliseconds kSlice{20};

bool EqualFold(std::string_view a, std::string_view b) {
    // Sizes must match first; the characters are then compared after std::tolower, so
    // "content-length" equals "Content-Length".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const HttpServer::Header* FindHeader(const std::vector<HttpServer::Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (EqualFold(h.name, name)) return &h;
    }
    return nullptr;
}

std::string Hex(std::size_t n) {
    char buf[32];
    // Base 16 with lowercase digits, so 255 gives "ff"; 32 chars hold any size_t, so ec is
    // ignored.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n, 16);
    (void)ec;
    return std::string(buf, end);
}

}  // namespace

std::string HttpServer::Request::HeaderValue(std::string_view name) const {
    const Header* h = FindHeader(headers, name);
    return h ? h->value : std::string();
}

bool HttpServer::Request::HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }

struct HttpServer::Impl {
    // Declared first, so it is constructed before any socket call and destroyed after the other
    // members.
    sock::Library library;
    sock::Handle listener = sock::kInvalid;

    // Atomic so that the loops can read it without mu; the destructor still sets it under mu so
    // that waits on cv cannot miss it.
    std::atomic<bool> stopping{false};
    mutable std::mutex mu;
    mutable std::condition_variable cv;  // a request arrived, or stopping
    std::deque<Reply> queue;
    Handler handler;
    std::vector<Request> requests;
    // Read by the destructor only after the acceptor has been joined, so the vector is never
    // touched by two threads at once.
    std::vector<std::thread> connections;  // only the acceptor adds to it
    std::thread acceptor;

    // Sleeps for `d`; false when the server is stopped meanwhile.
    bool Pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        // wait_for with a predicate returns true when stopping became true, so this returns false
        // when stopping cuts the sleep short.
        return !cv.wait_for(lock, d, [&] { return stopping.load(); });
    }

    void AcceptLoop() {
        while (!stopping) {
            // A timed-out wait loops back, so stopping is rechecked at least every kSlice.
            if (!sock::WaitReadable(listener, kSlice)) continue;
            sock::Handle conn = sock::Accept(listener);
            if (conn == sock::kInvalid) continue;
            // Each connection thread closes its own socket once Serve returns.
            connections.emplace_back([this, conn] {
                Serve(conn);
                sock::Close(conn);
            });
        }
    }

    // A queued reply wins over the handler; the handler is copied under the lock and called
    // outside it, so a slow handler does not block Enqueue or Record; with neither, a default
    // Reply is sent (200 OK, empty body).
    Reply NextReply(const Request& request) {
        Handler h;
        {
            std::lock_guard lock(mu);
            if (!queue.empty()) {
                Reply r = std::move(queue.front());
                queue.pop_front();
                return r;
            }
            h = handler;
        }
        return h ? h(request) : Reply{};
    }

    void Record(const Request& request) {
        {
            std::lock_guard lock(mu);
            requests.push_back(request);
        }
        // Notifies after the lock is released, waking WaitForRequests.
        cv.notify_all();
    }

    // Reads what has arrived into `in`; false when the peer closed, the
    // connection broke or the server is stopping.
    bool ReadMore(sock::Handle s, std::string& in) {
        char buf[64 * 1024];
        while (!stopping) {
            if (!sock::WaitReadable(s, kSlice)) continue;
            long n = sock::Recv(s, buf, sizeof buf);
            if (n > 0) {
                in.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            // Only kWouldBlock retries; 0 (the peer closed) and kFailed end the connection.
            if (n != sock::kWouldBlock) return false;
        }
        return false;
    }

    bool SendAll(sock::Handle s, std::string_view data) {
        while (!data.empty()) {
            if (stopping) return false;
            long n = sock::Send(s, data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
            } else if (n == sock::kWouldBlock) {
                // Waits up to a slice for buffer space, then the loop rechecks stopping and tries
                // again.
                sock::WaitWritable(s, kSlice);
            } else {
                return false;
            }
        }
        return true;
    }

    // Holds the connection open without answering until the client leaves or
    // the server stops.
    void Hang(sock::Handle s) {
        char buf[4096];
        while (!stopping) {
            if (!sock::WaitReadable(s, kSlice)) continue;
            long n = sock::Recv(s, buf, sizeof buf);
            // Received data is thrown away; only end of stream or failure ends the hang before
            // stopping does.
            if (n == 0 || n == sock::kFailed) return;
        }
    }

    // Sends the reply; false when the connection is to be closed afterwards.
    bool Respond(sock::Handle s, const Request& request, const Reply& reply) {
        if (reply.never) {
            Hang(s);
            return false;
        }
        // If stopping interrupts the delay, nothing is sent and the connection is closed.
        if (reply.delayBeforeHeaders.count() > 0 && !Pause(reply.delayBeforeHeaders)) return false;

        // No body for HEAD, for 1xx, for 204 and for 304.
        const bool noBody =
            request.method == "HEAD" || reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
        const bool chunked = reply.framing == Framing::Chunked;
        switch (reply.framing) {
            case Framing::ContentLength:
                // A HEAD reply still gets the length of the body it would carry (a 3-byte body
                // gives "Content-Length: 3" and no body bytes); a bodiless status to any other
                // method gets no length.
                if (!FindHeader(reply.headers, "Content-Length") && !(noBody && request.method != "HEAD")) {
                    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
                }
                break;
            case Framing::Chunked: head += "Transfer-Encoding: chunked\r\n"; break;
            case Framing::CloseDelimited: head += "Connection: close\r\n"; break;
        }
        head += "\r\n";
        if (!SendAll(s, head)) return false;

        if (!noBody) {
            const std::string& body = reply.body;
            // With no pause duration the pause never happens; kHalf (the default) pauses at half
            // the body, so a 10-byte body pauses after 5 bytes.
            const std::size_t pauseAt = reply.pauseInBody.count() <= 0          ? Reply::kNever
                                        : reply.pauseAfterBytes == Reply::kHalf ? body.size() / 2
                                                                                : reply.pauseAfterBytes;
            const std::size_t dropAt = reply.dropAfterBytes;
            // chunkSize 0 is raised to 1 so that the loop still advances; unchunked bodies go out
            // in 64 KiB pieces.
            const std::size_t step = chunked ? std::max<std::size_t>(reply.chunkSize, 1) : 64 * 1024;
            bool paused = false;
            std::size_t pos = 0;
            while (true) {
                // The pause is checked before the drop, so when both fall at the same position the
                // server pauses and then closes.
                if (pos == pauseAt && !paused) {
                    paused = true;
                    if (!Pause(reply.pauseInBody)) return false;
                }
                // Closing here leaves the client with fewer bytes than promised; dropAfterBytes 0
                // sends the head and no body at all.
                if (pos == dropAt) return false;
                if (pos >= body.size()) break;
                std::size_t next = std::min(body.size(), pos + step);
                // Pieces are cut so that they end exactly at pauseAt and dropAt: a 10-byte body
                // with chunkSize 4 and a pause at 5 goes out as 4, 1, pause, 4, 1.
                if (pos < pauseAt) next = std::min(next, pauseAt);
                if (pos < dropAt) next = std::min(next, dropAt);
                std::string_view piece(body.data() + pos, next - pos);
                bool sent = chunked ? SendAll(s, Hex(piece.size()) + "\r\n") && SendAll(s, piece) && SendAll(s, "\r\n")
                                    : SendAll(s, piece);
                if (!sent) return false;
                pos = next;
            }
            // The zero-length last chunk with an empty trailer ends a chunked body.
            if (chunked && !SendAll(s, "0\r\n\r\n")) return false;
        }
        // The connection stays open for another request unless the body is close-delimited or the
        // client sent "Connection: close".
        return reply.framing != Framing::CloseDelimited && !EqualFold(request.HeaderValue("Connection"), "close");
    }

    void Serve(sock::Handle s) {
        std::string in;
        while (!stopping) {
            std::size_t end;
            // Reads until the buffer holds a complete head that ends in a blank line.
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                // Not HTTP at all (a TLS handshake, say): refuse it at once
                // instead of waiting for a blank line that never comes.
                if (!in.empty() && !std::isalpha(static_cast<unsigned char>(in[0]))) {
                    SendAll(s, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                    return;
                }
                if (!ReadMore(s, in)) return;
            }
            Request request;
            std::string_view head(in.data(), end);
            std::size_t lineEnd = head.find("\r\n");
            std::string_view requestLine = head.substr(0, lineEnd);
            std::size_t sp1 = requestLine.find(' ');
            // sp1 is the first space and sp2 the last, so "GET /a b HTTP/1.1" gives target "/a b";
            // a line with only one space is rejected.
            std::size_t sp2 = requestLine.rfind(' ');
            if (sp1 == std::string_view::npos || sp2 == sp1) {
                SendAll(s, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            request.method = std::string(requestLine.substr(0, sp1));
            request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
            // Each later line up to the blank line is a header; lines without a colon are skipped,
            // and names and values lose surrounding spaces and tabs.
            while (lineEnd != std::string_view::npos) {
                std::size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                std::string_view line =
                    head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
                std::size_t colon = line.find(':');
                if (colon == std::string_view::npos) continue;
                request.headers.push_back(
                    {std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
            }
            // The extra 4 removes the blank line; what stays in `in` is body bytes or the next
            // pipelined request.
            in.erase(0, end + 4);

            // The interim 100 Continue is sent before the body is read, so a client waiting for it
            // goes on to send the body.
            if (EqualFold(request.HeaderValue("Expect"), "100-continue") &&
                !SendAll(s, "HTTP/1.1 100 Continue\r\n\r\n")) {
                return;
            }
            std::size_t length = 0;
            std::string lengthText = request.HeaderValue("Content-Length");
            // Only Content-Length sets the body size; when it is missing or not a number,
            // from_chars leaves length at 0 and the body is empty.
            std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
            while (in.size() < length) {
                if (!ReadMore(s, in)) return;
            }
            request.body = in.substr(0, length);
            // Bytes past the body stay in `in` for the next request on this connection.
            in.erase(0, length);

            Record(request);
            // Respond returning false ends the loop, and the thread closes the socket.
            if (!Respond(s, request, NextReply(request))) return;
        }
    }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    // ListenLoopback writes the system-picked port into port_ and throws before the acceptor
    // starts when listening fails.
    impl_->listener = sock::ListenLoopback(port_);
    // The thread holds a raw pointer to Impl; that is sound only because the destructor joins it
    // before impl_ is destroyed.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(impl_->mu);
        // Set under mu so that a thread in Pause or WaitForRequests cannot check the predicate,
        // miss the change and then sleep through the notify.
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    // The acceptor is joined first so that connections stops growing before it is iterated.
    impl_->acceptor.join();
    for (auto& t : impl_->connections) t.join();
    sock::Close(impl_->listener);
}

std::string HttpServer::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void HttpServer::Enqueue(Reply reply) {
    std::lock_guard lock(impl_->mu);
    impl_->queue.push_back(std::move(reply));
}

void HttpServer::SetHandler(Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->handler = std::move(handler);
}

std::vector<HttpServer::Request> HttpServer::Requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

bool HttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace testsupport
