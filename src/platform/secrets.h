#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

// Keeps API keys out of the settings file in plain text. The settings file
// stores what Protect returns: a marked text ("dpapi:…", "secret-service:…",
// "sealed:…") that tells Open how to get the key back. Error texts never
// contain the key.
//
// On Linux, Protect, Open and Discard of a Secret Service value talk to the
// session bus and may block for a few seconds (at most about 7) when the
// service hangs or an unlock prompt goes unanswered. The methods may be called
// from any thread.
namespace platform {

class SecretVault {
public:
    virtual ~SecretVault() = default;

    // Protects `plain` for the current user. `slot` says which secret it is
    // (the settings member, e.g. "tinkerApiKey"); it is not secret itself.
    virtual core::Result<std::string> Protect(std::string_view slot, std::string_view plain) = 0;

    // Gets the key back from a stored text. A text without a known mark is a
    // plain key from an older file and comes back unchanged. An error means
    // the key can no longer be opened (lost keyring, another user's file).
    virtual core::Result<std::string> Open(std::string_view stored) = 0;

    // Forgets a stored text that the settings file no longer refers to (best
    // effort; a no-op for marks that keep nothing outside the file).
    virtual void Discard(std::string_view stored) = 0;
};

// True when `stored` carries one of the vault marks.
bool IsProtectedSecret(std::string_view stored);

struct VaultOptions {
    // Linux: the key file used when no Secret Service answers. Empty means the
    // default, "Zevrun/vault.key" in $XDG_DATA_HOME (else ~/.local/share).
    // It is made on first need, readable by the user alone; a key file that
    // others can read or that belongs to someone else is not used to seal.
    std::string keyFile;
    // Linux: try the Secret Service first. Once it has failed, the vault seals
    // with the key file for the rest of its life rather than wait again.
    // Values already in the Secret Service are opened there either way.
    bool useSecretService = true;
};

// The vault of this OS: DPAPI on Windows; on Linux the Secret Service, or a
// sealed per-user key file where no Secret Service answers.
std::unique_ptr<SecretVault> NewSystemVault(const VaultOptions& options = {});

}  // namespace platform
