#include "config/addresses.h"

#include <string_view>

#include "platform/env.h"

namespace config {

namespace {

constexpr std::string_view kTinkerHost = "https://tinker.thinkingmachines.dev";
constexpr std::string_view kTinkerMessagesPath = "/services/tinker-prod/anthropic/api/v1/messages";
constexpr std::string_view kOpenAIResponses = "https://api.openai.com/v1/responses";
constexpr std::string_view kWebsite = "https://zevrun.com";
constexpr std::string_view kHelpPage = "https://zevrun.com/help";
constexpr std::string_view kTinkerKeysPage = "https://tinker-console.thinkingmachines.ai/keys";
constexpr std::string_view kOpenAIKeysPage = "https://platform.openai.com/api-keys";

std::string fromEnvironment(std::string_view variable, std::string fallback) {
    if (auto value = platform::Getenv(variable); value && !value->empty()) return *value;
    return fallback;
}

}  // namespace

std::string TinkerMessagesURL() {
    return fromEnvironment("ZEVRUN_TINKER_URL", std::string(kTinkerHost) + std::string(kTinkerMessagesPath));
}

std::string OpenAIResponsesURL() { return fromEnvironment("ZEVRUN_OPENAI_URL", std::string(kOpenAIResponses)); }

PageLinks PageLinkAddresses() {
    return {std::string(kHelpPage), std::string(kWebsite), std::string(kTinkerKeysPage), std::string(kOpenAIKeysPage)};
}

}  // namespace config
