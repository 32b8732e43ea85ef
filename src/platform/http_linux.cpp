#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>

#include "platform/env.h"
#include "platform/http.h"
#include "platform/http_internal.h"
#include "platform/shared_library_linux.h"

namespace platform::http {

namespace {

// libcurl, opened on the first request (platform/shared_library_linux.h).
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_strequal) strequal;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_easy_getinfo) easy_getinfo;

    void Bind(auto& bind) {
        bind(global_init, "curl_global_init");
        bind(easy_cleanup, "curl_easy_cleanup");
        bind(multi_cleanup, "curl_multi_cleanup");
        bind(slist_free_all, "curl_slist_free_all");
        bind(multi_remove_handle, "curl_multi_remove_handle");
        bind(easy_strerror, "curl_easy_strerror");
        bind(easy_init, "curl_easy_init");
        bind(multi_init, "curl_multi_init");
        bind(slist_append, "curl_slist_append");
        bind(strequal, "curl_strequal");
        bind(easy_setopt, "curl_easy_setopt");
        bind(multi_add_handle, "curl_multi_add_handle");
        bind(multi_strerror, "curl_multi_strerror");
        bind(multi_wakeup, "curl_multi_wakeup");
        bind(multi_perform, "curl_multi_perform");
        bind(multi_poll, "curl_multi_poll");
        bind(multi_info_read, "curl_multi_info_read");
        bind(easy_getinfo, "curl_easy_getinfo");
    }
};

core::Result<const CurlApi*> OpenCurl() { return platform::OpenSharedLibrary<CurlApi>("libcurl.so.4"); }

// Only reached once GlobalInit has opened the library.
const CurlApi& Curl() { return **OpenCurl(); }

// curl_global_init may not run on two threads at once; a function-local static
// runs it exactly once, whichever thread asks first. It is never undone: the
// library stays loaded for the life of the process.
core::Status GlobalInit() {
    static const core::Status ok = []() -> core::Status {
        auto curl = OpenCurl();
        if (!curl) return std::unexpected(curl.error());
        if ((*curl)->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return core::Fail("libcurl could not be initialised");
        return {};
    }();
    return ok;
}

struct EasyCleanup {
    void operator()(CURL* h) const noexcept { Curl().easy_cleanup(h); }
};
struct MultiCleanup {
    void operator()(CURLM* m) const noexcept { Curl().multi_cleanup(m); }
};
struct SlistCleanup {
    void operator()(curl_slist* l) const noexcept { Curl().slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

// An easy handle must leave the multi handle before either is cleaned up.
class Attachment {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment() { Curl().multi_remove_handle(multi_, easy_); }

private:
    CURLM* multi_;
    CURL* easy_;
};

// What the callbacks fill in while the transfer runs.
struct Transfer {
    Response response;
    std::size_t cap = 0;
    // A callback could not store what it got (out of memory); the transfer was
    // aborted and is not a truncation.
    bool failed = false;
};

void ParseStatusLine(std::string_view line, Response& response) {
    // "HTTP/1.1 503 Service Unavailable" or, from HTTP/2, "HTTP/2 200".
    auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view rest = line.substr(space + 1);
    int code = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc()) return;
    std::string_view reason = detail::TrimSpace(rest.substr(static_cast<std::size_t>(end - rest.data())));
    response.status = code;
    response.statusLine = detail::StatusLine(code, reason);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new header block: interim replies (100 Continue) come first and
            // are replaced by the final one.
            t->response.headers.clear();
            ParseStatusLine(line, t->response);
        } else if (line.empty()) {
            // End of a header block.
        } else if (line.front() == ' ' || line.front() == '\t') {
            // Obsolete line folding: the value goes on.
            if (!t->response.headers.empty()) {
                auto& value = t->response.headers.back().value;
                value.append(" ").append(detail::TrimSpace(line));
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->response.headers.push_back(Header{std::string(detail::TrimSpace(line.substr(0, colon))),
                                                 std::string(detail::TrimSpace(line.substr(colon + 1)))});
        }
    } catch (const std::bad_alloc&) {
        t->failed = true;
        return 0;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        auto& body = t->response.body;
        if (t->cap > 0 && n > t->cap - body.size()) {
            // Keep what fits and stop reading: returning less than n makes
            // curl abort the transfer, which Perform takes as a truncation.
            body.append(data, t->cap - body.size());
            t->response.truncated = true;
            return 0;
        }
        body.append(data, n);
    } catch (const std::bad_alloc&) {
        t->failed = true;
        return 0;
    }
    return n;
}

core::Error MapError(const Request& request, CURLcode rc, const char* errbuf) {
    std::string what = errbuf[0] != '\0' ? std::string(errbuf) : std::string(Curl().easy_strerror(rc));
    what = detail::LowerFirst(std::string(detail::TrimSpace(what)));
    switch (rc) {
        case CURLE_COULDNT_CONNECT: return detail::RequestError(request, errConnectionRefused);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return detail::RequestError(request, errNameLookup);
        case CURLE_OPERATION_TIMEDOUT: return detail::RequestError(request, errTimeout);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return detail::RequestError(request, errTLS, what);
        default: return detail::TransportError(request, what);
    }
}

// curl's proxy settings come from the environment as usual, but this machine
// itself is never reached through a proxy (the DJ software's local endpoint,
// the tests' server), as WinHTTP does on Windows.
std::string NoProxyList() {
    auto env = Getenv("no_proxy");
    if (!env || env->empty()) env = Getenv("NO_PROXY");
    if (env && *env == "*") return "*";
    std::string list = env && !env->empty() ? *env + "," : std::string();
    return list + "localhost,127.0.0.1,::1";
}

bool SendsBody(const Request& request) {
    return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

core::Result<Response> Perform(const core::Context& ctx, const Request& request) {
    if (auto err = ctx.Err()) return core::Fail(detail::RequestError(request, *err));
    if (auto ready = GlobalInit(); !ready) return core::Fail(detail::TransportError(request, ready.error().Text()));

    EasyHandle easy(Curl().easy_init());
    MultiHandle multi(Curl().multi_init());
    if (!easy || !multi) return core::Fail(detail::TransportError(request, "libcurl could not be initialised"));

    HeaderList headers;
    bool hasContentType = false;
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* head = Curl().slist_append(headers.get(), line.c_str());
        if (head == nullptr) return false;
        (void)headers.release();
        headers.reset(head);
        return true;
    };
    for (const auto& h : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        if (!addHeader(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
            return core::Fail(detail::TransportError(request, "out of memory"));
        }
        if (Curl().strequal(h.name.c_str(), "Content-Type") != 0) hasContentType = true;
    }
    // curl would wait for "100 Continue" before sending a large body, and
    // would label a body as a form; the callers say what they send.
    bool ok = addHeader("Expect:");
    if (ok && !hasContentType) ok = addHeader("Content-Type:");
    if (!ok) return core::Fail(detail::TransportError(request, "out of memory"));

    Transfer transfer;
    transfer.cap = request.maxBodyBytes;
    char errbuf[CURL_ERROR_SIZE] = {};

    CURL* h = easy.get();
    CURLcode rc = CURLE_OK;
    auto set = [&rc, h](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = Curl().easy_setopt(h, option, value);
    };
    const std::string noProxy = NoProxyList();
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOPROXY, noProxy.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    if (request.timeout > std::chrono::milliseconds::zero()) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (SendsBody(request)) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    if (rc != CURLE_OK) return core::Fail(MapError(request, rc, errbuf));

    if (CURLMcode mc = Curl().multi_add_handle(multi.get(), h); mc != CURLM_OK) {
        return core::Fail(detail::TransportError(request, Curl().multi_strerror(mc)));
    }
    Attachment attached(multi.get(), h);
    // Cancelling the context (or its deadline passing) wakes the poll below at
    // once. Declared after the handles so it is gone before they are.
    core::Subscription wake = ctx.OnDone([m = multi.get()] { Curl().multi_wakeup(m); });

    while (true) {
        int running = 0;
        if (CURLMcode mc = Curl().multi_perform(multi.get(), &running); mc != CURLM_OK) {
            return core::Fail(detail::TransportError(request, Curl().multi_strerror(mc)));
        }
        if (running == 0) break;
        if (auto err = ctx.Err()) return core::Fail(detail::RequestError(request, *err));
        // The wakeup ends the wait when the context ends, so the bound is
        // only a backstop; the context's deadline itself is waited for exactly.
        int waitMs = 5000;
        if (auto left = ctx.Remaining()) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
            waitMs = static_cast<int>(std::min<long long>(waitMs, ms));
        }
        if (CURLMcode mc = Curl().multi_poll(multi.get(), nullptr, 0, waitMs, nullptr); mc != CURLM_OK) {
            return core::Fail(detail::TransportError(request, Curl().multi_strerror(mc)));
        }
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = Curl().multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    wake.Reset();

    if (transfer.failed) return core::Fail(detail::TransportError(request, "out of memory"));
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && transfer.response.truncated)) {
        if (transfer.response.status == 0) {
            long code = 0;
            Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
            transfer.response.status = static_cast<int>(code);
            transfer.response.statusLine = detail::StatusLine(static_cast<int>(code), {});
        }
        return std::move(transfer.response);
    }
    // A transfer that broke off because the context ended reports the context.
    if (auto err = ctx.Err()) return core::Fail(detail::RequestError(request, *err));
    return core::Fail(MapError(request, result, errbuf));
}

}  // namespace

core::Result<Response> Do(const core::Context& ctx, const Request& request) {
    if (auto ok = detail::CheckHeaders(request); !ok) return std::unexpected(ok.error());
    try {
        return Perform(ctx, request);
    } catch (const std::bad_alloc&) {
        return core::Fail(detail::TransportError(request, "out of memory"));
    }
}

}  // namespace platform::http
