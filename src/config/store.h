#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "platform/secrets.h"

namespace config {

inline constexpr std::string_view kDefaultModel = "thinkingmachines/Inkling-Small";

// The main window's last normal (not compact) bounds.
struct Window {
    std::int64_t X = -1;
    std::int64_t Y = -1;
    std::int64_t Width = 419;
    std::int64_t Height = 538;

    bool operator==(const Window&) const = default;
};

// The user's settings. API keys are plain text in memory only.
struct Config {
    std::int64_t Version = 6;
    std::string TinkerAPIKey;
    std::string OpenAIAPIKey;
    std::string AIModel = std::string(kDefaultModel);
    std::int64_t RecommendationCount = 10;
    double BPMTolerance = 10;
    bool AutoSuggestTracks = false;
    std::string Theme = "light";
    config::Window Window;

    bool operator==(const Config&) const = default;
};

// Brings every value into its allowed range and applies the schema
// migrations for records of older versions.
void normalize(Config& cfg);

void Write(core::json::Writer& w, const Window& v);
void Write(core::json::Writer& w, const Config& v);
core::Status Read(const core::json::Value& v, Window& out, std::string_view path);
core::Status Read(const core::json::Value& v, Config& out, std::string_view path);

// Decodes a settings file's text (keys as stored) over the defaults.
core::Result<Config> DecodeConfig(std::string_view text);

// A copy of `cfg` safe to show: each key is "" when unset, else asterisks
// followed by at most its last 4 characters.
Config Masked(Config cfg);

struct StoreOptions {
    // The folder that holds "Zevrun" (and the legacy "Morvid"); empty means the
    // user's configuration folder.
    std::string configDir;
    // Protects the keys in the file; null means the OS's vault.
    std::shared_ptr<platform::SecretVault> vault;
};

class Store {
public:
    // A copy of the current settings.
    Config Get() const;
    // Normalises `cfg`, writes it and, only when that worked, makes it current.
    core::Status Save(const Config& cfg);
    // The API key for a model id: OPENAI_API_KEY / TINKER_API_KEY win over the
    // stored keys when set and non-empty.
    std::string APIKeyForModel(std::string_view modelID) const;
    const std::string& Path() const { return path_; }

private:
    friend core::Result<std::unique_ptr<Store>> NewStore(const StoreOptions& options);
    Store() = default;

    // A key as stored in the file together with its plain text, so that an
    // unchanged key is not protected again on every save (and a key that can't
    // be opened right now, e.g. with a locked keyring, is kept as it was).
    struct StoredKey {
        std::string plain;
        std::string stored;
    };
    core::Result<std::string> protectKey(std::string_view slot, const std::string& plain, StoredKey& memo);

    mutable std::shared_mutex mu_;
    std::string path_;
    Config cfg_;
    StoredKey tinkerKey_;
    StoredKey openAIKey_;
    std::shared_ptr<platform::SecretVault> vault_;
};

core::Result<std::unique_ptr<Store>> NewStore(const StoreOptions& options = {});

}  // namespace config
