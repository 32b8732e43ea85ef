/*
 * Serves the program's page and its bound operations over HTTP on a loopback port, for use in an
 * ordinary browser. RunBrowser opens the listener and makes a random token, then hands both to a
 * Server. Server's Run loop accepts connections and gives each one its own thread running Serve.
 * Serve reads requests one after another through ReadRequest, and Handle checks Host, Origin and
 * token before answering with a page file, one of the two injected scripts, or the result of a
 * bridge call. A GET on the events path instead turns the connection into an event stream fed by
 * EventHub. BrowserWindow stands in for the window: Emit publishes to the hub, and Quit sets the
 * shared stop flag that every loop polls. At shutdown the listener closes first, then the Shutdown
 * hook runs, then the hub closes, and finally every connection thread is joined.
 */
#include "shell/browser.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/loopback.h"
#include "shell/bridge.h"
#include "shell/http_request.h"
#include "shell/page_files.h"

namespace shell {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checked twice in ReadRequest: while the blank line ending the head is still missing, and again
// once it is found.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Counts connection threads not yet reaped; a peer accepted past this count gets no thread.
constexpr std::size_t kMaxConnections = 128;
constexpr std::size_t kMaxQueuedEvents = 1000;  // per client; a client this far behind is dropped
constexpr auto kSlice = 100ms;                  // how often waits look at the stop flag
constexpr auto kIdleLimit = 60s;                // a kept-alive connection with no new request
constexpr auto kRequestLimit = 10s;             // to receive a request once it has begun
constexpr auto kSendStallLimit = 10s;           // a peer that takes nothing for this long is dropped
constexpr auto kLingerLimit = 3s;               // to drain a refused request before closing
// Caps how much LingeringClose reads and throws away, alongside its time limit.
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
constexpr auto kKeepAliveEvery = 15s;           // comment lines that keep an event stream open

// Handle checks these two paths before looking up page files, so a page file with either path is
// never served.
constexpr std::string_view kBridgePath = "/__zevrun/bridge.js";
constexpr std::string_view kTransportPath = "/__zevrun/browser.js";
// Lies under kApiPrefix, so Handle excludes it by name from the operation calls.
constexpr std::string_view kEventsPath = "/api/events";
constexpr std::string_view kApiPrefix = "/api/";

// The browser transport. It keeps the token from the page's address in
// session storage, so a reload (which the cookie lets through) still has it
// for the calls, and takes it out of the address bar. The bridge is
// installed once the event stream is open, so an event emitted in answer to
// an early call cannot be missed; calls made before then wait in the bridge.
constexpr std::string_view kTransportScript = R"JS((function () {
  'use strict';
  const key = 'zevrun.token';
  const params = new URLSearchParams(location.search);
  let token = params.get('token') || '';
  try {
    if (token) sessionStorage.setItem(key, token); else token = sessionStorage.getItem(key) || '';
  } catch (err) { /* storage refused: the token from the address still serves this load */ }
  if (params.has('token')) {
    params.delete('token');
    const rest = params.toString();
    history.replaceState(history.state, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }

  async function call(method, args) {
    const response = await fetch('/api/' + encodeURIComponent(method), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Zevrun-Token': token },
      body: JSON.stringify(args),
      cache: 'no-store',
      credentials: 'same-origin',
    });
    const text = await response.text();
    let body;
    try { body = text ? JSON.parse(text) : null; } catch (err) { body = undefined; }
    if (response.ok) {
      if (body === undefined) throw new Error('unreadable answer from ' + method);
      return body;
    }
    if (body && typeof body.error === 'string') throw new Error(body.error);
    throw new Error(text || ('HTTP ' + response.status));
  }

  let deliver = null;
  const source = new EventSource('/api/events?token=' + encodeURIComponent(token));
  source.onmessage = (e) => {
    let message;
    try { message = JSON.parse(e.data); } catch (err) { return; }
    if (deliver && message && typeof message.event === 'string') deliver(message.event, message.payload);
  };
  let installed = false;
  const install = () => {
    if (installed) return;
    installed = true;
    window.__zevrunInstall({ call, listen(onEvent) { deliver = onEvent; } });
  };
  source.addEventListener('open', install);
  // Without events the calls still work: don't hold them back for long.
  setTimeout(install, 3000);
})();
)JS";

// The length test comes first, so substr never reaches past the end of `text`.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}


// Compares without leaking through timing where the texts first differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Texts of different length are refused at once; the timing only hides where equal-length
    // texts differ, and NewToken's tokens are always 64 characters.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // XOR is zero only for equal bytes, and OR keeps any nonzero bit, so one differing byte
    // anywhere makes `diff` nonzero; the loop runs the full length either way.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}


// The defaults make a 200 OK plain-text answer. `Headers` are extra lines HeaderBlock appends
// after its fixed ones. `Close` tells Serve to end the connection once this answer is sent.
struct Response {
    int Status = 200;
    std::string Reason = "OK";
    std::string ContentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    bool Close = false;
};

Response TextResponse(int status, std::string reason, std::string body, bool close = false) {
    Response r;
    r.Status = status;
    r.Reason = std::move(reason);
    r.Body = std::move(body);
    r.Close = close;
    return r;
}

// The JSON body {"error": text} is what the transport script's call() reads to throw an Error
// carrying that text. If the writer cannot finish, a fixed body is sent in its place.
Response ErrorResponse(int status, std::string reason, std::string_view error) {
    Response r;
    r.Status = status;
    r.Reason = std::move(reason);
    r.ContentType = "application/json";
    core::json::Writer w;
    w.BeginObject();
    w.Member("error", error);
    w.EndObject();
    r.Body = std::move(w).Finish().value_or(R"({"error":"unknown error"})");
    return r;
}

// Headers every answer carries: nothing is cached, sniffed, framed, or sent
// on as a referrer (the address holds the token).
std::string HeaderBlock(int status, std::string_view reason, std::string_view contentType,
                        const std::vector<std::pair<std::string, std::string>>& extra, std::optional<std::size_t> length,
                        bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Type: " + std::string(contentType) + "\r\n";
    // Left out for the event stream, which passes no length and Close, so its end is marked by the
    // connection closing.
    if (length) out += "Content-Length: " + std::to_string(*length) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    out += "Content-Security-Policy: " + std::string(ContentSecurityPolicy()) + "\r\n";
    // Extra headers such as Allow or Set-Cookie come after the fixed ones.
    for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// Sends everything unless the peer stops taking data for kSendStallLimit or
// the connection fails.
bool SendAll(const platform::net::Socket& s, std::string_view data) {
    // Reset on every partial send, so the stall limit counts time since the last byte the peer
    // took, not the total time; a slow but steady peer is never cut off.
    auto lastProgress = Clock::now();
    while (!data.empty()) {
        long n = platform::net::Send(s, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            lastProgress = Clock::now();
            continue;
        }
        // Only an outright failure ends the send here; any other non-positive result means "try
        // later" and falls through to the stall check.
        if (n == platform::net::kFailed) return false;
        if (Clock::now() - lastProgress > kSendStallLimit) return false;
        // The wait is bounded by kSlice, so the stall check runs at least every 100 ms even when
        // the socket never becomes writable.
        platform::net::WaitWritable(s, kSlice);
    }
    return true;
}

// Closes after a refusal without losing the answer. A peer may still be
// sending the body we refused; closing with its bytes unread makes the system
// reset the connection, and a reset can throw away the answer before the peer
// reads it. So the sending side ends first and what still comes in is read
// and dropped, for a bounded time and amount, before the socket closes.
void LingeringClose(const platform::net::Socket& s, const std::atomic<bool>& stop) {
    // Ending the sending side first lets the peer see the whole answer followed by end of stream,
    // while its remaining body is still read below.
    platform::net::ShutdownSend(s);
    auto started = Clock::now();
    std::size_t drained = 0;
    char sink[16384];
    // Stops at whichever comes first: shutdown, 16 MiB drained, or three seconds.
    while (!stop.load() && drained < kLingerBytes && Clock::now() - started < kLingerLimit) {
        if (!platform::net::WaitReadable(s, kSlice)) continue;
        long n = platform::net::Recv(s, sink, sizeof sink);
        if (n == platform::net::kWouldBlock) continue;
        // The peer closed, or the connection failed, so there is nothing left to drain.
        if (n <= 0) return;
        drained += static_cast<std::size_t>(n);
    }
}

// Every connected event stream, each with its own queue.
class EventHub {
public:
    // Shared between Publish and Take and guarded by the hub's mutex. `Dropped` is never cleared
    // once set, either by overflow or by Close.
    struct Client {
        std::deque<std::string> Queue;
        bool Dropped = false;
    };

    // A client joining after Close starts out dropped, so its first Take returns nullopt and its
    // stream ends at once.
    std::shared_ptr<Client> Join() {
        auto client = std::make_shared<Client>();
        std::lock_guard lock(mu_);
        if (closed_) client->Dropped = true;
        clients_.push_back(client);
        return client;
    }

    void Leave(const std::shared_ptr<Client>& client) {
        std::lock_guard lock(mu_);
        clients_.remove(client);
    }

    void Publish(const std::string& message) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            for (auto& client : clients_) {
                // A full queue is not trimmed: the client is marked dropped, and Take then returns
                // nullopt, so the queued messages are lost and the stream ends. The page's
                // EventSource can then reconnect after the retry delay StreamEvents sends.
                if (client->Queue.size() >= kMaxQueuedEvents) {
                    client->Dropped = true;
                } else {
                    client->Queue.push_back(message);
                }
            }
        }
        // Notified after the lock is released, so woken takers do not block straight away on the
        // mutex.
        changed_.notify_all();
    }

    void Close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            // Marks every current client dropped, so each waiting Take wakes and returns nullopt.
            for (auto& client : clients_) client->Dropped = true;
        }
        changed_.notify_all();
    }

    // Waits up to `wait` for messages; nullopt once the client is dropped.
    std::optional<std::deque<std::string>> Take(const std::shared_ptr<Client>& client, std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        // The predicate guards against spurious wakeups. When the wait times out with nothing
        // queued, the result below is an empty deque, not nullopt.
        changed_.wait_for(lock, wait, [&] { return client->Dropped || !client->Queue.empty(); });
        if (client->Dropped) return std::nullopt;
        // Hands over the whole backlog in one go and leaves the client's queue empty.
        return std::exchange(client->Queue, {});
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<Client>> clients_;
    bool closed_ = false;
};

core::Status CheckOpenableURL(std::string_view url) {
    if (StartsWithIgnoringCase(url, "http://") || StartsWithIgnoringCase(url, "https://")) return {};
    return core::Fail("only http and https URLs can be opened");
}

// What the window operations reach in browser mode: the stop flag and the
// event streams. Positions are only remembered.
struct Core {
    std::atomic<bool> Stop{false};
    EventHub Hub;
    std::mutex Mu;
    Point SavedPosition;
    Size WindowSize;
};

class BrowserWindow final : public Window {
public:
    explicit BrowserWindow(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    // Each event is formatted once and fanned out to every joined stream by the hub.
    void Emit(std::string_view event, const core::json::Value& payload) override {
        core_->Hub.Publish(Bridge::EventMessage(event, payload));
    }
    void Show() override {}
    void Unminimise() override {}
    void SetAlwaysOnTop(bool) override {}
    void SetPosition(Point p) override {
        std::lock_guard lock(core_->Mu);
        core_->SavedPosition = p;
    }
    Point Position() override {
        std::lock_guard lock(core_->Mu);
        return core_->SavedPosition;
    }
    Size GetSize() override {
        std::lock_guard lock(core_->Mu);
        return core_->WindowSize;
    }
    void SetMinSize(Size) override {}
    void Minimise() override {}
    // The accept loop notices the flag within one kSlice, and each connection loop notices it at
    // its own next check.
    void Quit() override { core_->Stop.store(true); }
    core::Status OpenURL(std::string_view url) override { return CheckOpenableURL(url); }

private:
    std::shared_ptr<Core> core_;
};

class Server {
public:
    Server(Program program, int port, std::string token)
        : core_(std::make_shared<Core>()),
          window_(std::make_shared<BrowserWindow>(core_)),
          files_(std::move(program.Files)),
          hooks_(std::move(program.Hooks)),
          port_(port),
          token_(std::move(token)),
          cookieName_("zevrun_token_" + std::to_string(port)) {
        core_->WindowSize = {program.Options.Width, program.Options.Height};
        // `names_` gathers both the program's binding names and the shell's own, so CallOperation
        // can refuse an unknown name before touching the body.
        for (const auto& binding : program.Bindings) names_.insert(binding.Name);
        auto bindings = std::move(program.Bindings);
        std::weak_ptr<Window> weak = window_;
        // Wraps a window action with a weak reference to the window; if the window no longer
        // exists, the operation answers null instead of acting.
        auto windowOp = [weak](auto action) {
            return [weak, action](const core::json::Value& args) -> core::Result<core::json::Value> {
                auto window = weak.lock();
                if (!window) return nullptr;
                return action(*window, args);
            };
        };
        auto add = [&](std::string_view name, Operation op) {
            names_.insert(std::string(name));
            bindings.push_back({std::string(name), std::move(op)});
        };
        add(kMinimiseOperation, windowOp([](Window& w, const core::json::Value&) -> core::Result<core::json::Value> {
                w.Minimise();
                return nullptr;
            }));
        add(kQuitOperation, windowOp([](Window& w, const core::json::Value&) -> core::Result<core::json::Value> {
                w.Quit();
                return nullptr;
            }));
        // Accepted so that pages written for the desktop shell still work; in browser mode it does
        // nothing.
        add(kStartDragOperation, [](const core::json::Value&) -> core::Result<core::json::Value> { return nullptr; });
        add(kOpenURLOperation, windowOp([](Window& w, const core::json::Value& args) -> core::Result<core::json::Value> {
                // `args` is the JSON array of call arguments, and its first element must be a
                // string.
                if (args.empty() || !args[0].is_string()) return core::Fail("openURL needs the URL as a text");
                auto opened = w.OpenURL(args[0].get_ref<const std::string&>());
                if (!opened) return std::unexpected(opened.error());
                return nullptr;
            }));
        // Built last, after every shell operation has been appended, so the bridge sees the full
        // set.
        bridge_ = std::make_unique<Bridge>(std::move(bindings));
    }

    core::Status Run(platform::net::Listener listener, const std::function<void(const std::string&)>& ready) {
        platform::InterruptCatcher interrupts;
        if (hooks_.Startup) hooks_.Startup(window_);
        // The URL carries the token; the transport script moves it from the address into session
        // storage.
        if (ready) ready("http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_);

        struct Connection {
            std::thread Thread;
            std::shared_ptr<std::atomic<bool>> Done;
        };
        std::list<Connection> connections;
        auto reap = [&connections] {
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->Done->load()) {
                    it->Thread.join();
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        };
        while (!core_->Stop.load() && !interrupts.Caught()) {
            if (platform::net::WaitReadable(listener.Socket, kSlice)) {
                // Accepts every waiting peer until Accept returns an invalid socket, then goes
                // back to waiting.
                for (;;) {
                    platform::net::Socket peer = platform::net::Accept(listener.Socket);
                    if (!peer.Valid()) break;
                    // Reaping before the count frees the slots of threads that have finished.
                    reap();
                    if (connections.size() >= kMaxConnections) continue;  // closed at once
                    auto done = std::make_shared<std::atomic<bool>>(false);
                    // The thread captures `this`; Run joins every thread before returning, so the
                    // Server outlives them all. `done` is set only after Serve returns, so reap
                    // joins only threads that are already finished.
                    connections.push_back({std::thread([this, done, peer = std::move(peer)]() mutable {
                                               Serve(std::move(peer));
                                               done->store(true);
                                           }),
                                           done});
                }
            }
            reap();
        }
        // No new connections are accepted past this point.
        listener.Socket.Close();
        // Set here too when the loop ended on an interrupt, so the connection loops wind down.
        core_->Stop.store(true);

        // The back end says goodbye while the window object still answers;
        // event streams end right after, and requests already running finish.
        if (hooks_.Shutdown) hooks_.Shutdown(window_);
        core_->Hub.Close();
        for (auto& c : connections) c.Thread.join();
        return {};
    }

private:
    enum class ReadOutcome { Request, Closed, Rejected };

    // Reads one request into `req`; `pending` holds bytes already received
    // past the previous request. On Rejected, `rejection` is the answer.
    ReadOutcome ReadRequest(const platform::net::Socket& s, std::string& pending, HttpRequest& req,
                            Response& rejection) {
        // Measures idle time until the first byte arrives; from then on it measures the time taken
        // by the request.
        auto started = Clock::now();
        // Leftover bytes from a pipelined request mean the next request has already begun, so the
        // shorter request limit applies.
        bool begun = !pending.empty();
        std::size_t headerEnd = std::string::npos;
        char buffer[8192];
        auto receive = [&]() -> int {  // 1: got bytes, 0: closed or failed, -1: time is up
            for (;;) {
                // Shutdown only ends a wait for a request that has not begun; a request already
                // arriving keeps its full limit.
                if (core_->Stop.load() && !begun) return 0;
                auto limit = begun ? kRequestLimit : kIdleLimit;
                if (Clock::now() - started > limit) return -1;
                if (!platform::net::WaitReadable(s, kSlice)) continue;
                long n = platform::net::Recv(s, buffer, sizeof buffer);
                if (n == platform::net::kWouldBlock) continue;
                if (n <= 0) return 0;
                // For example, a connection idle for 50 s that then starts sending gets 10 s
                // counted from that first byte.
                if (!begun) started = Clock::now();
                begun = true;
                pending.append(buffer, static_cast<std::size_t>(n));
                return 1;
            }
        };
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            // Tested before each receive, so pending can overshoot the limit by up to one 8 KiB
            // buffer before the request is refused.
            if (pending.size() > kMaxHeaderBytes) {
                rejection = TextResponse(431, "Request Header Fields Too Large", "request headers are too large", true);
                return ReadOutcome::Rejected;
            }
            int got = receive();
            if (got == 0) return ReadOutcome::Closed;
            if (got < 0) {
                // A timeout with nothing received is a quiet idle close, not a 408.
                if (pending.empty()) return ReadOutcome::Closed;  // an idle connection
                rejection = TextResponse(408, "Request Timeout", "request took too long", true);
                return ReadOutcome::Rejected;
            }
        }
        if (headerEnd > kMaxHeaderBytes) {
            rejection = TextResponse(431, "Request Header Fields Too Large", "request headers are too large", true);
            return ReadOutcome::Rejected;
        }
        auto parsed = ParseRequestHead(std::string_view(pending.data(), headerEnd));
        if (!parsed) {
            rejection = TextResponse(parsed.error().Status, parsed.error().Reason, parsed.error().Text, true);
            return ReadOutcome::Rejected;
        }
        req = std::move(*parsed);
        // Drops the head and its four-byte blank line; pending now starts at the body.
        pending.erase(0, headerEnd + 4);
        // Without a Content-Length the body is taken as empty.
        std::size_t want = req.ContentLength.value_or(0);
        while (pending.size() < want) {
            int got = receive();
            if (got == 0) return ReadOutcome::Closed;
            if (got < 0) {
                rejection = TextResponse(408, "Request Timeout", "request took too long", true);
                return ReadOutcome::Rejected;
            }
        }
        // Bytes past `want` stay in pending for the next request. For example, with want 5 and 9
        // bytes pending, 4 bytes remain.
        req.Body = pending.substr(0, want);
        pending.erase(0, want);
        return ReadOutcome::Request;
    }

    // Splits on '&' and compares raw keys, returning the first match. A key with no '=' yields an
    // empty value. An empty query is one empty pair. For example, "a=1&token=ab" gives "ab".
    std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) const {
        for (std::size_t at = 0; at <= query.size();) {
            std::size_t amp = query.find('&', at);
            std::string_view pair = query.substr(at, amp == std::string_view::npos ? query.npos : amp - at);
            std::size_t eq = pair.find('=');
            if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            if (amp == std::string_view::npos) break;
            at = amp + 1;
        }
        return std::nullopt;
    }

    bool HostAllowed(const HttpRequest& req) const {
        auto hosts = req.All("Host");
        if (hosts.size() != 1) return false;
        std::string port = ":" + std::to_string(port_);
        return EqualsIgnoringCase(hosts[0], "127.0.0.1" + port) || EqualsIgnoringCase(hosts[0], "localhost" + port);
    }

    // A request with no Origin header passes, but every Origin header present must be one of the
    // two loopback origins on this port.
    bool OriginAllowed(const HttpRequest& req) const {
        std::string port = ":" + std::to_string(port_);
        for (auto origin : req.All("Origin")) {
            if (!EqualsIgnoringCase(origin, "http://127.0.0.1" + port) &&
                !EqualsIgnoringCase(origin, "http://localhost" + port)) {
                return false;
            }
        }
        return true;
    }

    // The token may come in the address, a header, or the cookie set with the
    // page; any one that matches lets the request through.
    bool TokenPresented(const HttpRequest& req) const {
        bool ok = false;
        if (auto fromQuery = QueryValue(req.Query, "token")) ok |= ConstantTimeEquals(*fromQuery, token_);
        for (auto header : req.All("X-Zevrun-Token")) ok |= ConstantTimeEquals(header, token_);
        for (auto cookies : req.All("Cookie")) {
            for (std::size_t at = 0; at <= cookies.size();) {
                std::size_t semi = cookies.find(';', at);
                // Each cookie pair is trimmed of spaces. Only a cookie whose name exactly equals
                // this server's cookie name is compared against the token.
                auto pair = TrimOWS(cookies.substr(at, semi == std::string_view::npos ? cookies.npos : semi - at));
                std::size_t eq = pair.find('=');
                if (eq != std::string_view::npos && pair.substr(0, eq) == cookieName_) {
                    ok |= ConstantTimeEquals(pair.substr(eq + 1), token_);
                }
                if (semi == std::string_view::npos) break;
                at = semi + 1;
            }
        }
        return ok;
    }

    // With no files of the program's own, the lookup falls back to FindPageFile. Paths are given
    // without the leading slash.
    const PageFile* FindFile(std::string_view path) const {
        if (files_.empty()) return FindPageFile(path);
        for (const auto& f : files_) {
            if (f.Path == path) return &f;
        }
        return nullptr;
    }

    // index.html with the bridge and the transport put first in <head>, so
    // window.zevrun exists before the page's own scripts run.
    std::string IndexWithBridge(std::string_view html) const {
        std::string tags = "<script src=\"" + std::string(kBridgePath) + "\"></script><script src=\"" +
                           std::string(kTransportPath) + "\"></script>";
        std::string out(html);
        std::size_t at = 0;
        for (std::size_t i = 0; i + 5 <= out.size(); ++i) {
            if (StartsWithIgnoringCase(std::string_view(out).substr(i), "<head") &&
                (i + 5 == out.size() || out[i + 5] == '>' || out[i + 5] == ' ' || out[i + 5] == '\t' ||
                 out[i + 5] == '\n' || out[i + 5] == '\r')) {
                std::size_t close = out.find('>', i);
                if (close != std::string::npos) at = close + 1;
                break;
            }
        }
        out.insert(at, tags);
        return out;
    }

    // Host, Origin and token are checked before the path, so even the page itself needs the token:
    // in the query on first load, and the cookie after that.
    Response Handle(const HttpRequest& req, bool& pageServed) {
        if (!HostAllowed(req)) return TextResponse(403, "Forbidden", "forbidden: unexpected Host");
        if (!OriginAllowed(req)) return TextResponse(403, "Forbidden", "forbidden: cross-site request");
        if (!TokenPresented(req)) return TextResponse(403, "Forbidden", "forbidden: missing or wrong token");

        std::string_view path = req.Path;
        if (path.starts_with(kApiPrefix) && path != kEventsPath) {
            if (req.Method != "POST") {
                Response r = TextResponse(405, "Method Not Allowed", "use POST");
                r.Headers.emplace_back("Allow", "POST");
                return r;
            }
            return CallOperation(path.substr(kApiPrefix.size()), req.Body);
        }
        if (req.Method != "GET") {
            Response r = TextResponse(405, "Method Not Allowed", "use GET");
            r.Headers.emplace_back("Allow", "GET");
            return r;
        }
        Response r;
        // The default 200 tells Serve that the checks passed and it should stream events itself.
        if (path == kEventsPath) return r;  // Serve streams the events itself
        if (path == "/" || path == "/index.html") {
            const PageFile* index = FindFile("index.html");
            if (!index) return TextResponse(404, "Not Found", "not found");
            r.ContentType = std::string(index->MimeType);
            r.Body = IndexWithBridge(index->Data);
            // Lets the page's own files, which carry no token, through.
            r.Headers.emplace_back("Set-Cookie", cookieName_ + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
            // Tells Serve to fire DomReady once this answer has been sent; this happens on every
            // load of the index, reloads included.
            pageServed = true;
            return r;
        }
        if (path == kBridgePath || path == kTransportPath) {
            r.ContentType = "text/javascript; charset=utf-8";
            r.Body = std::string(path == kBridgePath ? BridgeScript() : kTransportScript);
            return r;
        }
        // Drops the leading slash to match the keys FindFile uses.
        const PageFile* file = FindFile(path.substr(1));
        if (!file) return TextResponse(404, "Not Found", "not found");
        r.ContentType = std::string(file->MimeType);
        r.Body = std::string(file->Data);
        return r;
    }

    // Bad input is answered with 400, and an operation that fails or gives an unencodable result
    // is answered with 500. A body of "[]" is accepted, while "{}" or unreadable JSON is refused.
    Response CallOperation(std::string_view name, std::string_view body) {
        if (!names_.contains(name)) {
            return ErrorResponse(400, "Bad Request", "unknown operation \"" + std::string(name) + "\"");
        }
        auto args = core::json::Parse(body);
        if (!args || !args->is_array()) {
            return ErrorResponse(400, "Bad Request", "request body must be a JSON array of arguments");
        }
        auto result = bridge_->Call(name, *args);
        if (!result) return ErrorResponse(500, "Internal Server Error", result.error().Text());
        auto text = core::json::Encode(*result);
        if (!text) return ErrorResponse(500, "Internal Server Error", "encode result: " + text.error().Text());
        Response r;
        r.ContentType = "application/json";
        r.Body = std::move(*text);
        return r;
    }

    void StreamEvents(const platform::net::Socket& s) {
        // Joined before the stream opens: once the page sees it open, no
        // event can slip past it.
        auto client = core_->Hub.Join();
        // No length and Close, so the stream runs until the connection ends. "retry: 1000" sets
        // the EventSource's reconnect delay to one second.
        std::string start = HeaderBlock(200, "OK", "text/event-stream", {}, std::nullopt, true) + "retry: 1000\n\n";
        bool alive = SendAll(s, start);
        auto lastSent = Clock::now();
        while (alive && !core_->Stop.load()) {
            // The 250 ms wait bounds how quickly shutdown is noticed and how often the keep-alive
            // timer is checked.
            auto messages = core_->Hub.Take(client, 250ms);
            if (!messages) break;
            std::string out;
            for (const auto& m : *messages) out += "data: " + m + "\n\n";
            // Lines starting with ':' are comments that EventSource ignores; they only keep the
            // connection from going quiet.
            if (out.empty() && Clock::now() - lastSent >= kKeepAliveEvery) out = ": keep-alive\n\n";
            if (!out.empty()) {
                alive = SendAll(s, out);
                lastSent = Clock::now();
            }
            // A closed tab shows as end of stream; the page never sends on it.
            if (alive && platform::net::WaitReadable(s, 0ms)) {
                char sink[512];
                long n = platform::net::Recv(s, sink, sizeof sink);
                // Whatever the page sends is read and thrown away; only end of stream or failure
                // matters here.
                if (n == 0 || n == platform::net::kFailed) alive = false;
            }
        }
        core_->Hub.Leave(client);
    }

    // Owns the socket for the connection's whole life and serves requests on it until a close is
    // due.
    void Serve(platform::net::Socket s) {
        std::string pending;
        for (;;) {
            HttpRequest req;
            Response rejection;
            switch (ReadRequest(s, pending, req, rejection)) {
            case ReadOutcome::Closed: return;
            case ReadOutcome::Rejected:
                // A refused request is always answered with Connection: close and followed by a
                // lingering close.
                SendAll(s, HeaderBlock(rejection.Status, rejection.Reason, rejection.ContentType, rejection.Headers,
                                       rejection.Body.size(), true) +
                               rejection.Body);
                LingeringClose(s, core_->Stop);
                return;
            case ReadOutcome::Request: break;
            }
            bool pageServed = false;
            // Worked out before Handle runs. A refused events request gets its 403 through the
            // normal path below, because only a 200 opens the stream.
            bool allowedEvents = req.Method == "GET" && req.Path == kEventsPath;
            Response r = Handle(req, pageServed);
            if (allowedEvents && r.Status == 200) {
                StreamEvents(s);
                return;
            }
            // Closes when the answer asks for it, when the client did not keep the connection
            // alive, or when the server is stopping.
            bool close = r.Close || !req.KeepAlive || core_->Stop.load();
            if (!SendAll(s, HeaderBlock(r.Status, r.Reason, r.ContentType, r.Headers, r.Body.size(), close) + r.Body)) {
                return;
            }
            if (pageServed && hooks_.DomReady) hooks_.DomReady(window_);
            if (close) return;
        }
    }

    std::shared_ptr<Core> core_;
    std::shared_ptr<BrowserWindow> window_;
    std::vector<PageFile> files_;
    Hooks hooks_;
    int port_;
    std::string token_;
    std::string cookieName_;
    // std::less<> lets `contains` look up a string_view without building a std::string.
    std::set<std::string, std::less<>> names_;
    std::unique_ptr<Bridge> bridge_;
};

// Turns 32 random bytes into 64 lowercase hex characters, high nibble first; for example, byte
// 0xA7 becomes "a7".
core::Result<std::string> NewToken() {
    unsigned char bytes[32];
    auto filled = platform::RandomBytes(bytes);
    if (!filled) return core::FailWrap("make access token", filled.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

}  // namespace

// The port read back from the listener is the one used for the URL, the cookie name and the Host
// and Origin checks.
core::Status RunBrowser(Program program, BrowserOptions options) {
    auto listener = platform::net::ListenLoopback(options.Port);
    if (!listener) return core::FailWrap("browser mode", listener.error());
    auto token = NewToken();
    if (!token) return core::FailWrap("browser mode", token.error());
    int port = listener->Port;
    Server server(std::move(program), port, std::move(*token));
    return server.Run(std::move(*listener), options.Ready);
}

}  // namespace shell
