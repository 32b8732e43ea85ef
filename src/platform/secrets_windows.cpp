#include <windows.h>

#include <dpapi.h>

#include <string>

#include "core/base64.h"
#include "platform/secrets.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

constexpr std::string_view kDpapiMark = "dpapi:";

// Mixed into every blob, so that another program of the same user calling
// CryptUnprotectData on our settings file without it gets nothing back.
constexpr std::string_view kEntropy = "Zevrun API key vault v1";

// Frees a blob that DPAPI allocated, wiping it first: the output of
// CryptUnprotectData is the key itself.
class LocalBlob {
public:
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob_.pbData == nullptr) return;
        SecureZeroMemory(blob_.pbData, blob_.cbData);
        LocalFree(blob_.pbData);
    }
    DATA_BLOB* Out() { return &blob_; }
    std::string_view View() const {
        return {reinterpret_cast<const char*>(blob_.pbData), blob_.pbData ? blob_.cbData : 0};
    }

private:
    DATA_BLOB blob_{};
};

DATA_BLOB InBlob(std::string_view bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

class DpapiVault final : public SecretVault {
public:
    core::Result<std::string> Protect(std::string_view slot, std::string_view plain) override {
        if (plain.size() > 0x7FFFFFFF) return core::Fail("protect API key: key too long");
        DATA_BLOB in = InBlob(plain);
        DATA_BLOB entropy = InBlob(kEntropy);
        // The description is kept in clear text inside the blob; the slot is
        // not secret and tells which setting a blob belongs to.
        std::wstring description = win::Widen("Zevrun API key (" + std::string(slot) + ")");
        LocalBlob out;
        if (!CryptProtectData(&in, description.c_str(), &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              out.Out())) {
            return std::unexpected(win::LastError("protect API key with DPAPI"));
        }
        return std::string(kDpapiMark) + core::Base64Encode(out.View());
    }

    core::Result<std::string> Open(std::string_view stored) override {
        if (stored.starts_with(kDpapiMark)) return OpenDpapi(stored.substr(kDpapiMark.size()));
        if (stored.starts_with("secret-service:")) {
            return core::Fail("API key was kept in a Linux Secret Service and cannot be opened on Windows");
        }
        if (stored.starts_with("sealed:")) {
            return core::Fail("API key was sealed with a Linux key file and cannot be opened on Windows");
        }
        return std::string(stored);
    }

    // DPAPI keeps nothing outside the settings file.
    void Discard(std::string_view) override {}

private:
    static core::Result<std::string> OpenDpapi(std::string_view encoded) {
        auto blob = core::Base64Decode(encoded);
        if (!blob) return core::FailWrap("open API key: stored text is damaged", blob.error());
        DATA_BLOB in = InBlob(*blob);
        DATA_BLOB entropy = InBlob(kEntropy);
        LocalBlob out;
        if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Out())) {
            // Typical causes: the settings file came from another Windows user
            // or machine, or the user's DPAPI master key was reset.
            return std::unexpected(win::LastError("open API key with DPAPI"));
        }
        return std::string(out.View());
    }
};

}  // namespace

std::unique_ptr<SecretVault> NewSystemVault(const VaultOptions&) { return std::make_unique<DpapiVault>(); }

}  // namespace platform
