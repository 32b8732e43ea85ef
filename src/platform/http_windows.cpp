/*
 * Builds one HTTP exchange on WinHTTP and returns it as a Response or a wrapped error. Do rejects
 * malformed headers and turns allocation failure into an error; Perform cracks the URL, opens the
 * session, connection and request handles, and registers OnStatus with a heap-held reference to a
 * shared Exchange. Each step (send, receive headers, query data, read data) goes through Run,
 * which waits on the Exchange's condition variable that OnStatus signals. Failed steps pass
 * through MapError and SecureFailureText, so WinHTTP codes become the shared sentinels from
 * http.h. The body read loop honours maxBodyBytes and checks the received length against
 * Content-Length.
 */
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/http_internal.h"
#include "platform/wide_windows.h"

// WinHTTP runs in its asynchronous mode: this thread starts each step and
// waits for WinHTTP's status callback, for the time limit or for the context
// to end, whichever comes first. Only this thread ever touches the handles, so
// cancelling is just "stop waiting and close the request"; closing aborts
// whatever WinHTTP still has under way. WinHTTP may go on calling back until
// it reports the request handle closed, so everything the callback or a
// pending read touches lives in a shared Exchange that WinHTTP keeps alive
// until then.
namespace platform::http {

namespace {

// Move-only owner of one HINTERNET, closed on destruction; in Perform the request is declared
// last, so it closes before its connection and session.
class Handle {
public:
    Handle() = default;
    explicit Handle(HINTERNET h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    // The self-check keeps a self-move from closing the very handle it would take over.
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { Close(); }

    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    // Nulling h_ makes a second Close (destructor after a move-assign) do nothing.
    void Close() {
        if (h_ != nullptr) WinHttpCloseHandle(h_);
        h_ = nullptr;
    }
    HINTERNET h_ = nullptr;
};

// State shared by the waiting thread and OnStatus, owned jointly by Perform and the heap
// ExchangeRef handed to WinHTTP. The flags and counts are read and written under mu; body and
// buffer are handed to WinHTTP instead.
struct Exchange {
    std::mutex mu;
    std::condition_variable cv;
    // Run sets it when a step starts; OnStatus clears it when the step completes or fails.
    bool pending = false;   // an asynchronous step is under way
    DWORD error = 0;        // how it failed (WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
    // Zero after send or headers, the byte count WinHTTP reports for DATA_AVAILABLE, the bytes
    // read for READ_COMPLETE.
    DWORD count = 0;        // bytes available or read
    DWORD secureFlags = 0;  // why the TLS handshake failed
    // Set by the context's OnDone callback; once true, Run starts no further step.
    bool contextEnded = false;

    // WinHTTP reads the request body and writes the response body after the
    // call that handed over the buffer has returned, possibly after Do has
    // given up on the request.
    std::string body;
    // Perform sizes it to 64 KiB, and no read asks for more than its size.
    std::vector<char> buffer;
};

using ExchangeRef = std::shared_ptr<Exchange>;

// context is the DWORD_PTR set as the request's context value, a heap ExchangeRef; a callback with
// none is ignored.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* keep = reinterpret_cast<ExchangeRef*>(context);
    if (keep == nullptr) return;
    // Dropping this reference may destroy the Exchange, with its body and buffer, if Perform has
    // already returned.
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // The last callback for the request: WinHTTP's reference goes.
        delete keep;
        return;
    }
    Exchange& ex = **keep;
    {
        std::lock_guard lock(ex.mu);
        // Only the statuses that end a step record a result and clear pending; any other status
        // returns without waking the waiter.
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                // Comes before the REQUEST_ERROR that ends the step.
                if (info != nullptr && length >= sizeof(DWORD)) ex.secureFlags = *static_cast<const DWORD*>(info);
                return;
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: ex.count = 0; break;
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                ex.count = info != nullptr ? *static_cast<const DWORD*>(info) : 0;
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: ex.count = length; break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                // A missing or zero error becomes ERROR_WINHTTP_INTERNAL_ERROR, since Run takes
                // error != 0 as the only sign of failure and would otherwise report Done.
                ex.error = info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError
                                           : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR);
                if (ex.error == 0) ex.error = ERROR_WINHTTP_INTERNAL_ERROR;
                break;
            default: return;
        }
        ex.pending = false;
    }
    // Notified after the lock is released, so the woken thread does not block at once on mu.
    ex.cv.notify_all();
}

// Failed carries a WinHTTP or system code in Run's error argument; TimedOut means the deadline
// passed while the step was pending.
enum class Outcome { Done, Failed, ContextEnded, TimedOut };

// Starts one asynchronous step and waits for it to end.
template <class Start>
Outcome Run(Exchange& ex, const std::optional<core::Clock::time_point>& deadline, DWORD& error, Start start) {
    {
        std::lock_guard lock(ex.mu);
        // A context that has already ended starts nothing new.
        if (ex.contextEnded) return Outcome::ContextEnded;
        ex.pending = true;
        // Cleared so a result left by the previous step cannot be read as this one's.
        ex.error = 0;
        ex.count = 0;
    }
    // Not under the lock: WinHTTP may call back on this thread before
    // returning.
    if (!start()) {
        // Read first, before any other call can overwrite the thread's last error.
        error = GetLastError();
        std::lock_guard lock(ex.mu);
        ex.pending = false;
        return Outcome::Failed;
    }
    std::unique_lock lock(ex.mu);
    // Wakes when the step finishes or the context ends, whichever comes first.
    auto ready = [&ex] { return !ex.pending || ex.contextEnded; };
    if (deadline) {
        // wait_until returns false only if ready is still false at the deadline; the step stays
        // pending and closing the request aborts it.
        if (!ex.cv.wait_until(lock, *deadline, ready)) return Outcome::TimedOut;
    } else {
        ex.cv.wait(lock, ready);
    }
    // Still pending after waking means the context ended mid-step. A step that finished just as
    // the context ended reports its own result.
    if (ex.pending) return Outcome::ContextEnded;
    if (ex.error != 0) {
        error = ex.error;
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Fixed phrases for the common codes; any other code takes its text from winhttp.dll.
std::string WinHttpErrorText(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection to the server was reset";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's response could not be parsed";
        case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported URL scheme";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "the operation was cancelled";
        case ERROR_WINHTTP_INTERNAL_ERROR: return "internal WinHTTP error";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "redirect failed";
        case ERROR_WINHTTP_SECURE_FAILURE: return "certificate or protocol error";
        default: break;
    }
    // The texts of WinHTTP's own codes live in winhttp.dll, not the system.
    wchar_t* buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) text = win::Narrow(std::wstring_view(buffer, n));
    if (buffer != nullptr) LocalFree(buffer);
    // Trailing CR, LF, spaces and periods are dropped so the text reads well after ": "; e.g. "Bad
    // thing.\r\n" becomes "bad thing" after LowerFirst.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    // With no text, a code in WinHTTP's 12000–12999 range reads "WinHTTP error <code>"; others go
    // to the system's error text.
    if (text.empty())
        return code >= 12000 && code < 13000 ? "WinHTTP error " + std::to_string(code) : win::ErrorText(code);
    return detail::LowerFirst(std::move(text));
}

// Why a TLS handshake failed: from the flags of the SECURE_FAILURE callback
// when WinHTTP sent one, else from the error code.
std::string SecureFailureText(DWORD flags, DWORD code) {
    struct Reason {
        DWORD flag;
        DWORD code;
        const char* text;
    };
    // Each row ties a SECURE_FAILURE flag and the matching error code to one text; the last row
    // has no flag, so only its code can select it.
    static constexpr Reason reasons[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
         "certificate issued by an untrusted authority"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
         "certificate does not match the host name"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
         "certificate expired or not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED, "certificate revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
         "certificate revocation could not be checked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT, "invalid certificate"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
         "certificate not meant for a server"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
         "secure channel error"},
        {0, ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "the server asks for a client certificate"},
    };
    std::string text;
    // Every set flag adds its text; INVALID_CA together with CERT_DATE_INVALID gives "certificate
    // issued by an untrusted authority, certificate expired or not yet valid".
    for (const auto& r : reasons) {
        if ((flags & r.flag) == 0) continue;
        if (!text.empty()) text += ", ";
        text += r.text;
    }
    if (!text.empty()) return text;
    // Without flags the code picks one row; an unknown code falls back to WinHttpErrorText.
    for (const auto& r : reasons) {
        if (r.code == code) return r.text;
    }
    return WinHttpErrorText(code);
}

// Three codes map to their own sentinels and every TLS code to errTLS with a reason; the rest
// become errTransport with WinHTTP's text.
core::Error MapError(const Request& request, DWORD code, DWORD secureFlags) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return detail::RequestError(request, errConnectionRefused);
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return detail::RequestError(request, errNameLookup);
        case ERROR_WINHTTP_TIMEOUT: return detail::RequestError(request, errTimeout);
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return detail::RequestError(request, errTLS, SecureFailureText(secureFlags, code));
        default: return detail::TransportError(request, WinHttpErrorText(code));
    }
}

// A string-valued response header, or "" when absent.
std::wstring QueryString(HINTERNET request, DWORD info) {
    DWORD size = 0;
    // The sizing call has no buffer. A present header fails with ERROR_INSUFFICIENT_BUFFER and
    // sets size in bytes; any other error means the header is absent.
    WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    // One extra wchar_t for the terminator: 20 bytes gives 10 characters plus one.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    // After success size is the byte count without the terminator, so the trailing NUL slot is cut
    // off.
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The first line (the status line) is skipped, as are empty lines and lines without a colon;
// indented lines continue the previous value.
std::vector<Header> ParseRawHeaders(std::string_view raw) {
    std::vector<Header> headers;
    bool statusLine = true;
    while (!raw.empty()) {
        std::size_t end = raw.find("\r\n");
        std::string_view line = raw.substr(0, end);
        // A last line without CRLF is still parsed, and the loop then ends.
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 2);
        if (statusLine) {
            statusLine = false;
            continue;
        }
        if (line.empty()) continue;
        if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().value.append(" ").append(detail::TrimSpace(line));
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.push_back(Header{std::string(detail::TrimSpace(line.substr(0, colon))),
                                 std::string(detail::TrimSpace(line.substr(colon + 1)))});
    }
    return headers;
}

// WinHTTP's per-step time-outs, as a backstop behind this thread's own
// deadline; 0 means none.
int StepTimeoutMs(const std::optional<core::Clock::time_point>& deadline) {
    if (!deadline) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - core::Clock::now()).count();
    // Rounded up and clamped to at least 1 ms, because 0 would mean no limit; a deadline 2.3 ms
    // ahead gives 3.
    return static_cast<int>(std::clamp<long long>(left, 1, std::numeric_limits<int>::max()));
}

core::Result<Response> Perform(const core::Context& ctx, const Request& request) {
    if (auto err = ctx.Err()) return core::Fail(detail::RequestError(request, *err));

    // The earlier limit wins: a context with 10 s left and a 3 s timeout give a deadline 3 s from
    // now.
    std::optional<core::Clock::time_point> deadline = ctx.Deadline();
    if (request.timeout > std::chrono::milliseconds::zero()) {
        auto own = core::Clock::now() + request.timeout;
        if (!deadline || own < *deadline) deadline = own;
    }
    // WinHttpSendRequest takes DWORD lengths, so a larger body cannot be sent in one call.
    if (request.body.size() > std::numeric_limits<DWORD>::max()) {
        return core::Fail(detail::TransportError(request, "request body too large"));
    }

    const std::wstring url = win::Widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Nonzero lengths with null pointers make WinHttpCrackUrl return pointers into url instead of
    // copies, so host and target are copied out while url still lives.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        DWORD code = GetLastError();
        return core::Fail(detail::TransportError(
            request, code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? "unsupported URL scheme" : "invalid URL"));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return core::Fail(detail::TransportError(request, "unsupported URL scheme"));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // Path and query follow each other in the URL; the fragment is not sent.
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength + parts.dwExtraInfoLength);
    if (auto hash = target.find(L'#'); hash != std::wstring::npos) target.resize(hash);
    if (target.empty()) target = L"/";

    // No user agent is given, so the request carries none of the client's own.
    Handle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) {
        // Before Windows 8.1 there is no automatic proxy choice.
        session = Handle(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    }
    if (!session)
        return core::Fail(detail::TransportError(request, "open WinHTTP session: " + win::ErrorText(GetLastError())));
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return core::Fail(MapError(request, GetLastError(), 0));

    // With escaping disabled, the path and query go out exactly as the caller wrote them.
    DWORD openFlags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) openFlags |= WINHTTP_FLAG_SECURE;
    const std::wstring method = win::Widen(request.method);
    Handle req(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, openFlags));
    if (!req) return core::Fail(MapError(request, GetLastError(), 0));

    // The callers decide about redirects; cookies are none of our business.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    const int stepMs = StepTimeoutMs(deadline);
    // The same backstop applies to name resolution, connect, send and receive.
    WinHttpSetTimeouts(req.get(), stepMs, stepMs, stepMs, stepMs);

    if (!request.headers.empty()) {
        std::wstring block;
        // Each header becomes one CRLF-ended line; CheckHeaders in Do has already rejected CR, LF
        // and NUL, so none can split into more lines.
        for (const auto& h : request.headers) block += win::Widen(h.name + ": " + h.value) + L"\r\n";
        if (!WinHttpAddRequestHeaders(req.get(), block.c_str(), static_cast<DWORD>(block.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD)) {
            // Not the header text: it may hold an API key.
            return core::Fail(detail::TransportError(request, "invalid request header"));
        }
    }

    // The Exchange gets its own copy of the body, because WinHTTP may read it after Perform has
    // returned.
    auto ex = std::make_shared<Exchange>();
    ex->body = request.body;
    ex->buffer.resize(64 * 1024);

    // WinHTTP's own reference, dropped by the callback at HANDLE_CLOSING.
    auto* keep = new ExchangeRef(ex);
    const auto contextValue = reinterpret_cast<DWORD_PTR>(keep);
    // The same pointer is the handle's context value and the send's context argument, so every
    // callback for this request finds the Exchange.
    if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&contextValue),
                          sizeof contextValue) ||
        WinHttpSetStatusCallback(req.get(), OnStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        DWORD code = GetLastError();
        delete keep;  // no callback will ever see it
        return core::Fail(detail::TransportError(request, "set up WinHTTP callback: " + win::ErrorText(code)));
    }

    // Declared after the handles, so it is gone before they are closed.
    core::Subscription wake = ctx.OnDone([ex] {
        {
            // The lambda captures ex by value, so a late call still finds a live Exchange.
            std::lock_guard lock(ex->mu);
            ex->contextEnded = true;
        }
        ex->cv.notify_all();
    });

    // An ended context reports its own error first. A deadline becomes errTimeout; otherwise the
    // code is mapped with any flags that SECURE_FAILURE recorded.
    auto failure = [&](Outcome outcome, DWORD code) -> core::Error {
        if (auto err = ctx.Err()) return detail::RequestError(request, *err);
        if (outcome == Outcome::TimedOut) return detail::RequestError(request, errTimeout);
        if (outcome == Outcome::ContextEnded) return detail::RequestError(request, core::errCanceled);
        DWORD flags;
        {
            std::lock_guard lock(ex->mu);
            flags = ex->secureFlags;
        }
        return MapError(request, code, flags);
    };

    DWORD code = 0;
    HINTERNET h = req.get();
    // The whole body goes as the send's optional data, with total length equal to its size, so no
    // separate write step follows.
    Outcome outcome = Run(*ex, deadline, code, [&] {
        const DWORD size = static_cast<DWORD>(ex->body.size());
        return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  size == 0 ? WINHTTP_NO_REQUEST_DATA : static_cast<LPVOID>(ex->body.data()), size,
                                  size, contextValue) != FALSE;
    });
    if (outcome != Outcome::Done) return core::Fail(failure(outcome, code));
    // Completes once the response headers have arrived.
    outcome = Run(*ex, deadline, code, [&] { return WinHttpReceiveResponse(h, nullptr) != FALSE; });
    if (outcome != Outcome::Done) return core::Fail(failure(outcome, code));

    Response response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return core::Fail(failure(Outcome::Failed, GetLastError()));
    }
    response.status = static_cast<int>(status);
    // An empty status text, as under HTTP/2, makes StatusLine use the standard reason.
    response.statusLine = detail::StatusLine(response.status, win::Narrow(QueryString(h, WINHTTP_QUERY_STATUS_TEXT)));
    response.headers = ParseRawHeaders(win::Narrow(QueryString(h, WINHTTP_QUERY_RAW_HEADERS_CRLF)));

    const std::size_t cap = request.maxBodyBytes;
    while (true) {
        // Each round asks how much is ready, then reads at most that much and never more than the
        // 64 KiB buffer.
        outcome = Run(*ex, deadline, code, [&] { return WinHttpQueryDataAvailable(h, nullptr) != FALSE; });
        if (outcome != Outcome::Done) return core::Fail(failure(outcome, code));
        DWORD available;
        {
            std::lock_guard lock(ex->mu);
            available = ex->count;
        }
        // Zero bytes available marks the end of the body.
        if (available == 0) break;
        const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(ex->buffer.size()));
        outcome =
            Run(*ex, deadline, code, [&] { return WinHttpReadData(h, ex->buffer.data(), want, nullptr) != FALSE; });
        if (outcome != Outcome::Done) return core::Fail(failure(outcome, code));
        std::size_t got;
        {
            std::lock_guard lock(ex->mu);
            got = ex->count;
        }
        if (got == 0) break;
        // With cap 100, a 90-byte body and 30 bytes read, only 10 are appended and the response is
        // marked truncated.
        if (cap > 0 && got > cap - response.body.size()) {
            // The rest stays unread; closing the request drops it.
            response.body.append(ex->buffer.data(), cap - response.body.size());
            response.truncated = true;
            return response;
        }
        response.body.append(ex->buffer.data(), got);
    }

    // WinHTTP ends the body quietly when the server closes early; a body
    // shorter than the length the server announced did not arrive whole.
    std::string announced = response.HeaderValue("Content-Length");
    std::size_t length = 0;
    auto [end, ec] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
    // HEAD, 204, 304 and chunked responses are exempt; Content-Length 1000 with 600 bytes received
    // reads "connection closed after 600 of 1000 body bytes".
    if (!announced.empty() && ec == std::errc() && request.method != "HEAD" && response.status != 204 &&
        response.status != 304 && response.HeaderValue("Transfer-Encoding").empty() && response.body.size() < length) {
        return core::Fail(detail::TransportError(request, "connection closed after " +
                                                              std::to_string(response.body.size()) + " of " +
                                                              std::to_string(length) + " body bytes"));
    }
    (void)end;
    return response;
}

}  // namespace

// Headers are checked before any handle opens, so a bad header never reaches
// WinHttpAddRequestHeaders; an allocation failure anywhere in Perform becomes an "out of memory"
// transport error.
core::Result<Response> Do(const core::Context& ctx, const Request& request) {
    if (auto ok = detail::CheckHeaders(request); !ok) return std::unexpected(ok.error());
    try {
        return Perform(ctx, request);
    } catch (const std::bad_alloc&) {
        return core::Fail(detail::TransportError(request, "out of memory"));
    }
}

}  // namespace platform::http
