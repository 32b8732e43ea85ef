/*
 * Keeps the user's settings in a JSON file, with API keys held plain in memory but written in a
 * form protected by a SecretVault. NewStore reads the file, or a legacy one that it then rewrites
 * in the new folder, opens the keys, normalises the values and makes them current. Save
 * normalises, protects changed keys, writes the file atomically and only then replaces the current
 * settings. Each StoredKey pairs a key's plain text with its stored form, so an unchanged key
 * reuses that form, and vault entries the written file no longer refers to are discarded. A shared
 * mutex guards the settings and the memos.
 */
#include "config/store.h"

#include <mutex>

#include "core/unicode.h"
#include "platform/env.h"
#include "platform/files.h"

namespace config {

using core::json::Bind;
using core::json::DecodeObject;
using core::json::Value;
using core::json::Writer;

namespace {

constexpr std::string_view kFolder = "Zevrun";
constexpr std::string_view kLegacyFolder = "Morvid";
constexpr std::string_view kFileName = "config.json";
constexpr std::string_view kTinkerSlot = "tinkerApiKey";
constexpr std::string_view kOpenAISlot = "openaiApiKey";

bool validTheme(const std::string& theme) {
    for (std::string_view known : {"light", "dark", "red", "red-light", "orange", "orange-light"}) {
        if (theme == known) return true;
    }
    return false;
}

}  // namespace

// Migrations run in order, each raising Version by one. A version-3 record therefore gets the
// 419x538 window of version 4, AutoSuggestTracks false from 5 and the light theme from 6. The
// range checks below apply to every record.
void normalize(Config& cfg) {
    if (cfg.Version < 2) {
        cfg.Version = 2;
        cfg.Window.Width = 466;
        cfg.Window.Height = 598;
        cfg.Theme = "light";
    }
    if (cfg.Version < 3) {
        cfg.Version = 3;
        cfg.Window.Width = 373;
        cfg.Window.Height = 478;
    }
    if (cfg.Version < 4) {
        cfg.Version = 4;
        cfg.Window.Width = 419;
        cfg.Window.Height = 538;
    }
    if (cfg.Version < 5) {
        cfg.Version = 5;
        cfg.AutoSuggestTracks = false;
    }
    if (cfg.Version < 6) {
        cfg.Version = 6;
        cfg.Theme = "light";
    }
    if (cfg.AIModel.empty()) cfg.AIModel = std::string(kDefaultModel);
    // Only the counts 3, 5, 7 and 10 are kept; any other, such as 4, becomes 10.
    switch (cfg.RecommendationCount) {
    case 3:
    case 5:
    case 7:
    case 10: break;
    default: cfg.RecommendationCount = 10;
    }
    // Written so that NaN, which compares false both ways, is replaced too.
    if (!(cfg.BPMTolerance >= 1 && cfg.BPMTolerance <= 30)) cfg.BPMTolerance = 10;
    if (!validTheme(cfg.Theme)) cfg.Theme = "light";
    // A size that is too small is reset to the default, not raised to the minimum, so a width of
    // 300 becomes 419.
    if (cfg.Window.Width < 342) cfg.Window.Width = 419;
    if (cfg.Window.Height < 450) cfg.Window.Height = 538;
}

void Write(Writer& w, const Window& v) {
    w.BeginObject();
    w.Member("X", v.X);
    w.Member("Y", v.Y);
    w.Member("Width", v.Width);
    w.Member("Height", v.Height);
    w.EndObject();
}

void Write(Writer& w, const Config& v) {
    w.BeginObject();
    w.Member("version", v.Version);
    w.Member("tinkerApiKey", v.TinkerAPIKey);
    w.Member("openaiApiKey", v.OpenAIAPIKey);
    w.Member("aiModel", v.AIModel);
    w.Member("recommendationCount", v.RecommendationCount);
    w.Member("bpmTolerance", v.BPMTolerance);
    w.Member("autoSuggestTracks", v.AutoSuggestTracks);
    w.Member("theme", v.Theme);
    w.Member("window", v.Window);
    w.EndObject();
}

core::Status Read(const Value& v, Window& out, std::string_view path) {
    return DecodeObject(v, path,
                        {Bind("X", out.X), Bind("Y", out.Y), Bind("Width", out.Width), Bind("Height", out.Height)});
}

core::Status Read(const Value& v, Config& out, std::string_view path) {
    return DecodeObject(v, path,
                        {Bind("version", out.Version), Bind("tinkerApiKey", out.TinkerAPIKey),
                         Bind("openaiApiKey", out.OpenAIAPIKey), Bind("aiModel", out.AIModel),
                         Bind("recommendationCount", out.RecommendationCount),
                         Bind("bpmTolerance", out.BPMTolerance), Bind("autoSuggestTracks", out.AutoSuggestTracks),
                         Bind("theme", out.Theme), Bind("window", out.Window)});
}

core::Result<Config> DecodeConfig(std::string_view text) {
    Config cfg;
    auto decoded = core::json::Decode(text, cfg);
    if (!decoded) return core::FailWrap("invalid Zevrun configuration", decoded.error());
    return cfg;
}

Config Masked(Config cfg) {
    auto mask = [](std::string& key) {
        if (key.empty()) return;
        // Show the tail only when it leaves most of the key hidden.
        std::string tail = key.size() >= 12 ? key.substr(key.size() - 4) : "";
        // A 20-character key shows as "****" plus its last 4 characters, while an 11-character key
        // shows only "****".
        key = "****" + tail;
    };
    mask(cfg.TinkerAPIKey);
    mask(cfg.OpenAIAPIKey);
    return cfg;
}

Config Store::Get() const {
    // Readers share the lock with each other. Save holds it exclusively.
    std::shared_lock lock(mu_);
    return cfg_;
}

core::Result<std::string> Store::protectKey(std::string_view slot, const std::string& plain, StoredKey& memo) {
    // Reuses the stored form when the plain text is unchanged. This also covers a key the vault
    // could not open at load time, whose memo has an empty plain text and a stored form. Saving
    // that still-empty key writes the old stored form back instead of dropping it.
    if (plain == memo.plain && (!memo.stored.empty() || plain.empty())) return memo.stored;
    // A key that was just cleared is stored as an empty string and needs no vault entry.
    if (plain.empty()) return std::string();
    auto stored = vault_->Protect(slot, plain);
    if (!stored) return core::FailWrap("protect " + std::string(slot), stored.error());
    return stored;
}

core::Status Store::Save(const Config& given) {
    Config cfg = given;
    // Normalised before taking the lock, since it touches only the local copy.
    normalize(cfg);

    // Held for the whole save so that two saves cannot interleave their vault entries and memos.
    std::unique_lock lock(mu_);
    auto tinker = protectKey(kTinkerSlot, cfg.TinkerAPIKey, tinkerKey_);
    if (!tinker) return std::unexpected(tinker.error());
    auto openAI = protectKey(kOpenAISlot, cfg.OpenAIAPIKey, openAIKey_);
    auto forgetNew = [&](const std::string& stored, const StoredKey& memo) {
        // Discards only an entry this save created. The memo's entry is still the one the file on
        // disk refers to.
        if (!stored.empty() && stored != memo.stored) vault_->Discard(stored);
    };
    if (!openAI) {
        forgetNew(*tinker, tinkerKey_);
        return std::unexpected(openAI.error());
    }

    Config onDisk = cfg;
    onDisk.TinkerAPIKey = *tinker;
    onDisk.OpenAIAPIKey = *openAI;
    auto text = core::json::Encode(onDisk, 2);
    core::Status written = text ? platform::WriteFileAtomic(path_, *text) : core::Status(std::unexpected(text.error()));
    if (!written) {
        forgetNew(*tinker, tinkerKey_);
        forgetNew(*openAI, openAIKey_);
        return written;
    }

    // The file now refers to the new protected keys; the old ones can go.
    auto replace = [&](StoredKey& memo, const std::string& plain, const std::string& stored) {
        if (!memo.stored.empty() && memo.stored != stored) vault_->Discard(memo.stored);
        memo = StoredKey{plain, stored};
    };
    replace(tinkerKey_, cfg.TinkerAPIKey, *tinker);
    replace(openAIKey_, cfg.OpenAIAPIKey, *openAI);
    // Made current only after the file is written, so Get never returns settings that failed to
    // save.
    cfg_ = std::move(cfg);
    return {};
}

std::string Store::APIKeyForModel(std::string_view modelID) const {
    // Trimmed and lowered first, so " Gpt-x" counts as a gpt- model. Every other id uses
    // TINKER_API_KEY and the stored TinkerAPIKey.
    std::string id = core::unicode::ToLower(core::unicode::TrimSpace(modelID));
    if (id.starts_with("gpt-")) {
        if (auto env = platform::Getenv("OPENAI_API_KEY"); env && !env->empty()) return *env;
        return Get().OpenAIAPIKey;
    }
    if (auto env = platform::Getenv("TINKER_API_KEY"); env && !env->empty()) return *env;
    return Get().TinkerAPIKey;
}

core::Result<std::unique_ptr<Store>> NewStore(const StoreOptions& options) {
    std::string base = options.configDir;
    if (base.empty()) {
        auto dir = platform::UserConfigDir();
        if (!dir) return std::unexpected(dir.error());
        base = *dir;
    }
    std::string folder = platform::JoinPath(base, kFolder);
    if (auto made = platform::CreateDirectories(folder); !made) return std::unexpected(made.error());

    std::unique_ptr<Store> store(new Store());
    store->path_ = platform::JoinPath(folder, kFileName);
    store->vault_ = options.vault ? options.vault : std::shared_ptr<platform::SecretVault>(platform::NewSystemVault());

    bool migrated = false;
    bool found = true;
    Config cfg;
    auto text = platform::ReadFile(store->path_);
    // Only a missing file leads to the legacy folder. Any other read error is returned below.
    if (!text && text.error().Is(platform::errNotExist)) {
        std::string legacy = platform::JoinPath(platform::JoinPath(base, kLegacyFolder), kFileName);
        text = platform::ReadFile(legacy);
        if (text) {
            migrated = true;
        } else if (text.error().Is(platform::errNotExist)) {
            found = false;
            // Neither file exists, so the defaults are used and nothing is written until the first
            // Save.
            text = std::string();
        }
    }
    if (!text) return std::unexpected(text.error());
    if (found) {
        auto decoded = DecodeConfig(*text);
        if (!decoded) return std::unexpected(decoded.error());
        cfg = std::move(*decoded);
    }

    // Keys come out of the file in their protected form; open them. One that
    // can no longer be opened reads as no key, and the settings still open.
    auto openKey = [&](std::string& key, Store::StoredKey& memo) {
        // The stored text is taken out first, so a key the vault cannot open reads as empty and
        // not as its protected form.
        std::string stored = std::move(key);
        key.clear();
        if (!platform::IsProtectedSecret(stored)) {
            key = stored;
            return;  // plain key from an older file: protected at the next save
        }
        if (auto plain = store->vault_->Open(stored)) key = std::move(*plain);
        // Records the stored form even when opening failed, so protectKey can write it back
        // unchanged.
        memo = Store::StoredKey{key, stored};
    };
    openKey(cfg.TinkerAPIKey, store->tinkerKey_);
    openKey(cfg.OpenAIAPIKey, store->openAIKey_);

    normalize(cfg);
    store->cfg_ = cfg;
    if (migrated) {
        // A legacy file is rewritten at once into the new folder with its keys protected. A
        // failure here fails NewStore.
        if (auto saved = store->Save(cfg); !saved) return std::unexpected(saved.error());
    }
    return store;
}

}  // namespace config
