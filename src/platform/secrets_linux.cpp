#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>

#include "core/base64.h"
#include "platform/env.h"
#include "platform/gerror_linux.h"
#include "platform/secrets.h"

namespace platform {

namespace {

constexpr std::string_view kServiceMark = "secret-service:";
constexpr std::string_view kSealedMark = "sealed:";
constexpr std::string_view kDpapiMark = "dpapi:";

// How long one Secret Service call may take before we give up on it. A
// healthy service answers in milliseconds; a hung one, or an unlock prompt
// nobody answers, must not freeze the settings dialog for good.
constexpr std::chrono::milliseconds kServiceTimeout{5000};
// After cancelling, libsecret dismisses an open prompt over D-Bus and waits
// for the service to confirm; we wait this much longer for that.
constexpr std::chrono::milliseconds kCancelGrace{2000};

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;

// ---- GLib ownership -------------------------------------------------------

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ResultPtr = std::unique_ptr<GAsyncResult, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// secret_password_free wipes the text before freeing it.
struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// Wipes a buffer that held key material when it goes out of scope.
class Wiped {
public:
    explicit Wiped(std::string& s) : s_(s) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { sodium_memzero(s_.data(), s_.size()); }

private:
    std::string& s_;
};

// ---- Secret Service -------------------------------------------------------

const SecretSchema& Schema() {
    // "slot" says which setting an item belongs to (handy in a keyring
    // browser); "id" is random per stored value, so that storing a new key
    // never overwrites an item another settings file still refers to.
    static const SecretSchema schema = {
        "org.zevrun.Zevrun.ApiKey",
        SECRET_SCHEMA_NONE,
        {{"slot", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"id", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return schema;
}

AttributesPtr Attributes(std::initializer_list<std::pair<const char*, std::string_view>> pairs) {
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : pairs) {
        g_hash_table_insert(table.get(), g_strdup(name), g_strndup(value.data(), value.size()));
    }
    return table;
}

struct PendingCall {
    GAsyncResult* result = nullptr;
};

void OnCallDone(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean OnTimer(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Runs `ctx` until the call has finished or `limit` has passed.
bool IterateUntilDone(GMainContext* ctx, const PendingCall& call, std::chrono::milliseconds limit) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, OnTimer, &expired, nullptr);
    g_source_attach(timer, ctx);
    while (call.result == nullptr && !expired) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return call.result != nullptr;
}

// Runs one asynchronous libsecret call to its end, bounded in time.
//
// Why not the *_sync functions with a GCancellable cancelled by a timer:
// cancelling an open prompt makes libsecret send Dismiss and then wait for the
// service's Completed signal, so a service that hangs there would still hang
// the caller. Driving the async call on a private main context lets us stop
// waiting at a deadline no matter what the service does: we cancel, allow a
// short grace for a clean end, and otherwise walk away from the call.
core::Result<ResultPtr> RunBounded(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GCancellable* cancellable = g_cancellable_new();
    auto call = std::make_unique<PendingCall>();

    start(cancellable, OnCallDone, call.get());
    bool timedOut = !IterateUntilDone(ctx, *call, kServiceTimeout);
    if (timedOut) {
        g_cancellable_cancel(cancellable);
        IterateUntilDone(ctx, *call, kCancelGrace);
    }
    ResultPtr result(call->result);
    if (result) {
        // Let sources the call left behind run out, as libsecret's own sync
        // wrappers do, so nothing stays queued on a context nobody runs.
        while (g_main_context_iteration(ctx, FALSE)) {
        }
    } else {
        // libsecret still holds the pointer to `call`; it will never write to
        // it, since nobody runs `ctx` any more, but it must stay valid. The
        // list keeps it reachable rather than leaked.
        static std::mutex parkedMu;
        static std::vector<std::unique_ptr<PendingCall>> parked;
        std::lock_guard lock(parkedMu);
        parked.push_back(std::move(call));
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    g_object_unref(cancellable);
    // A call cut off by the deadline reports that, not the "operation was
    // cancelled" it ended with.
    if (timedOut) {
        return core::Fail("the Secret Service did not answer within " +
                          std::to_string(kServiceTimeout.count() / 1000) + " s");
    }
    return result;
}

std::string RandomID() {
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 2 * 16 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data());
}

// Stores `plain` in the default collection and returns the item's id.
core::Result<std::string> StoreInService(std::string_view slot, std::string_view plain) {
    std::string id = RandomID();
    AttributesPtr attributes = Attributes({{"slot", slot}, {"id", id}});
    std::string label = "Zevrun API key (" + std::string(slot) + ")";
    std::string password(plain);
    Wiped wipe(password);
    auto done = RunBounded([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_storev(&Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                               password.c_str(), cancellable, callback, data);
    });
    if (!done) return std::unexpected(done.error());
    GError* raw = nullptr;
    gboolean ok = secret_password_store_finish(done->get(), &raw);
    ErrorPtr error(raw);
    if (!ok) return core::Fail(platform::GErrorText(error.get()));
    return id;
}

core::Result<std::string> LookupInService(std::string_view id) {
    AttributesPtr attributes = Attributes({{"id", id}});
    auto done = RunBounded([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_lookupv(&Schema(), attributes.get(), cancellable, callback, data);
    });
    if (!done) return core::FailWrap("read API key from the Secret Service", done.error());
    GError* raw = nullptr;
    PasswordPtr password(secret_password_lookup_finish(done->get(), &raw));
    ErrorPtr error(raw);
    if (error) return core::Fail("read API key from the Secret Service: " + platform::GErrorText(error.get()));
    if (!password) return core::Fail("API key not found in the Secret Service");
    return std::string(password.get());
}

void ClearInService(std::string_view id) {
    AttributesPtr attributes = Attributes({{"id", id}});
    auto done = RunBounded([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_clearv(&Schema(), attributes.get(), cancellable, callback, data);
    });
    if (!done) return;
    GError* raw = nullptr;
    secret_password_clear_finish(done->get(), &raw);
    ErrorPtr error(raw);
}

// ---- Sealed key file ------------------------------------------------------

// The key that seals values; wiped when dropped.
class VaultKey {
public:
    VaultKey() = default;
    VaultKey(const VaultKey& other) : bytes_(other.bytes_) {}
    VaultKey& operator=(const VaultKey& other) {
        bytes_ = other.bytes_;
        return *this;
    }
    ~VaultKey() { sodium_memzero(bytes_.data(), bytes_.size()); }
    unsigned char* Data() { return bytes_.data(); }
    const unsigned char* Data() const { return bytes_.data(); }

private:
    std::array<unsigned char, kKeyBytes> bytes_{};
};

std::string ErrnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    // Closing reports late write errors (e.g. on network file systems).
    int Close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

core::Result<std::string> DefaultKeyFile() {
    // Relative values are invalid by the XDG rules and are ignored.
    if (auto xdg = Getenv("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return JoinPath(JoinPath(*xdg, "Zevrun"), "vault.key");
    }
    if (auto home = Getenv("HOME"); home && !home->empty()) {
        return JoinPath(JoinPath(JoinPath(*home, ".local/share"), "Zevrun"), "vault.key");
    }
    return core::Fail("cannot place the vault key file: neither $XDG_DATA_HOME nor $HOME is defined");
}

std::string ParentDir(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the folders leading to `dir` that are missing, each readable only
// by the user. Folders that exist keep their permissions.
core::Status MakeDirs(const std::string& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return core::Fail("create folder " + dir + ": a file of that name is in the way");
        return {};
    }
    if (errno != ENOENT) return core::Fail("create folder " + dir + ": " + ErrnoText(errno));
    std::string parent = ParentDir(dir);
    if (parent != dir) {
        if (auto made = MakeDirs(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return core::Fail("create folder " + dir + ": " + ErrnoText(errno));
    }
    return {};
}

enum class KeyUse { Open, Seal };

// Reads the key file. For sealing, the file must be the user's own and closed
// to everyone else: a key others can read (or swap) protects nothing, and we
// would keep sealing new keys with it. Opening is more lenient, so a user
// can still get back keys sealed before the file's permissions went wrong.
core::Result<VaultKey> ReadKeyFile(const std::string& path, KeyUse use, bool* missing = nullptr) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        int err = errno;
        if (err == ENOENT && missing != nullptr) *missing = true;
        if (err == ENOENT) return core::Fail("vault key file " + path + " not found");
        return core::Fail("read vault key file " + path + ": " + ErrnoText(err));
    }
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0) return core::Fail("read vault key file " + path + ": " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode)) return core::Fail("vault key file " + path + " is not a regular file");
    if (use == KeyUse::Seal) {
        if (st.st_uid != ::geteuid()) {
            return core::Fail("vault key file " + path + " belongs to another user; refusing to seal with it");
        }
        if ((st.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            return core::Fail("vault key file " + path + " is open to other users (mode " + mode +
                              "); refusing to seal with it until it is restricted to its owner (chmod 600)");
        }
    }
    if (st.st_size != static_cast<off_t>(kKeyBytes)) {
        return core::Fail("vault key file " + path + " has " + std::to_string(st.st_size) + " bytes instead of " +
                          std::to_string(kKeyBytes) + " (damaged or replaced)");
    }
    VaultKey key;
    std::size_t got = 0;
    while (got < kKeyBytes) {
        ssize_t n = ::read(fd.Get(), key.Data() + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::Fail("read vault key file " + path + ": " + ErrnoText(errno));
        if (n == 0) return core::Fail("read vault key file " + path + ": file shrank while reading");
        got += static_cast<std::size_t>(n);
    }
    return key;
}

core::Status WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::Fail(ErrnoText(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Makes a new key file, or reads the one another process made first.
//
// The key is written in full to a temporary file beside the target and only
// then given the target's name with link(), which fails if the name exists.
// So the key file never appears half written, and two processes starting
// together both end up with the same key instead of each sealing with its
// own and the loser's values becoming unreadable.
core::Result<VaultKey> CreateKeyFile(const std::string& path) {
    std::string dir = ParentDir(path);
    if (auto made = MakeDirs(dir); !made) return core::FailWrap("create vault key file " + path, made.error());

    std::string temp = JoinPath(dir, ".vault.key-XXXXXX");
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0) return core::Fail("create vault key file " + path + ": " + ErrnoText(errno));
    struct RemoveTemp {
        const std::string& name;
        ~RemoveTemp() { ::unlink(name.c_str()); }
    } removeTemp{temp};

    VaultKey key;
    randombytes_buf(key.Data(), kKeyBytes);
    auto fail = [&](const std::string& why) { return core::Fail("create vault key file " + path + ": " + why); };
    if (::fchmod(fd.Get(), 0600) != 0) return fail(ErrnoText(errno));
    if (auto written = WriteAll(fd.Get(), key.Data(), kKeyBytes); !written) return fail(written.error().Text());
    if (::fsync(fd.Get()) != 0) return fail(ErrnoText(errno));
    if (fd.Close() != 0) return fail(ErrnoText(errno));

    int rc = ::link(temp.c_str(), path.c_str());
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err != EEXIST) {
        // Some file systems have no hard links; a rename that refuses to
        // replace gives the same guarantee there.
        rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        err = rc == 0 ? 0 : errno;
    }
    if (rc != 0 && err == EEXIST) return ReadKeyFile(path, KeyUse::Seal);
    if (rc != 0) return fail(ErrnoText(err));

    // Make the new name survive a crash: losing the key file loses every
    // key sealed with it.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0) (void)::fsync(dirFd.Get());
    return key;
}

core::Result<VaultKey> KeyForSealing(const std::string& path) {
    bool missing = false;
    auto key = ReadKeyFile(path, KeyUse::Seal, &missing);
    if (key || !missing) return key;
    return CreateKeyFile(path);
}

core::Result<std::string> Seal(const std::string& keyFile, std::string_view plain) {
    auto key = KeyForSealing(keyFile);
    if (!key) return std::unexpected(key.error());
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key->Data());
    return std::string(kSealedMark) + core::Base64Encode(box);
}

core::Result<std::string> Unseal(const std::string& keyFile, std::string_view encoded) {
    auto box = core::Base64Decode(encoded);
    if (!box) return core::FailWrap("open sealed API key: stored text is damaged", box.error());
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (box->size() < overhead) return core::Fail("open sealed API key: stored text is damaged (too short)");
    auto key = ReadKeyFile(keyFile, KeyUse::Open);
    if (!key) return core::FailWrap("open sealed API key", key.error());
    const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
    std::string plain(box->size() - overhead, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   box->size() - crypto_secretbox_NONCEBYTES, nonce, key->Data()) != 0) {
        return core::Fail("open sealed API key: it does not match the vault key file " + keyFile +
                          " (the file was replaced, or the stored text is damaged)");
    }
    return plain;
}

// ---- The vault ------------------------------------------------------------

class LinuxVault final : public SecretVault {
public:
    explicit LinuxVault(VaultOptions options) : options_(std::move(options)) {}

    core::Result<std::string> Protect(std::string_view slot, std::string_view plain) override {
        if (sodium_init() < 0) return core::Fail("protect API key: libsodium failed to start");
        std::string serviceProblem;
        // The Secret Service's text interface ends a value at its first NUL
        // byte; such a value goes to the key file rather than come back cut.
        bool serviceFits = plain.find('\0') == std::string_view::npos;
        if (options_.useSecretService && serviceFits && !serviceFailed_.load()) {
            auto id = StoreInService(slot, plain);
            if (id) return std::string(kServiceMark) + *id;
            // Once the service has failed, don't make every later save wait
            // for it again; the key file protects these keys as well.
            serviceFailed_.store(true);
            serviceProblem = id.error().Text();
        }
        auto keyFile = KeyFile();
        if (!keyFile) return core::FailWrap("protect API key", keyFile.error());
        auto sealed = Seal(*keyFile, plain);
        if (!sealed) {
            if (serviceProblem.empty()) return core::FailWrap("protect API key", sealed.error());
            return std::unexpected(core::Error::WithCause(
                "protect API key: Secret Service failed (" + serviceProblem + ") and " + sealed.error().Text(),
                sealed.error()));
        }
        return sealed;
    }

    core::Result<std::string> Open(std::string_view stored) override {
        if (stored.starts_with(kServiceMark)) {
            std::string_view id = stored.substr(kServiceMark.size());
            if (id.empty()) return core::Fail("open API key: stored text is damaged (no Secret Service item id)");
            return LookupInService(id);
        }
        if (stored.starts_with(kSealedMark)) {
            if (sodium_init() < 0) return core::Fail("open sealed API key: libsodium failed to start");
            auto keyFile = KeyFile();
            if (!keyFile) return core::FailWrap("open sealed API key", keyFile.error());
            return Unseal(*keyFile, stored.substr(kSealedMark.size()));
        }
        if (stored.starts_with(kDpapiMark)) {
            return core::Fail("API key was protected by Windows (DPAPI) and cannot be opened on Linux");
        }
        return std::string(stored);
    }

    void Discard(std::string_view stored) override {
        if (!stored.starts_with(kServiceMark)) return;
        std::string_view id = stored.substr(kServiceMark.size());
        if (!id.empty()) ClearInService(id);
    }

private:
    core::Result<std::string> KeyFile() const {
        if (!options_.keyFile.empty()) return options_.keyFile;
        return DefaultKeyFile();
    }

    const VaultOptions options_;
    std::atomic<bool> serviceFailed_{false};
};

}  // namespace

std::unique_ptr<SecretVault> NewSystemVault(const VaultOptions& options) {
    return std::make_unique<LinuxVault>(options);
}

}  // namespace platform
