#pragma once

#include <string>

// Every outside address the program talks to, in one place. Users behind a
// proxy, and the tests, can replace the model endpoints with full URLs
// through ZEVRUN_TINKER_URL and ZEVRUN_OPENAI_URL.
namespace config {

// Tinker's Anthropic-style messages endpoint.
std::string TinkerMessagesURL();
// OpenAI's Responses endpoint.
std::string OpenAIResponsesURL();

// The pages the page opens in the default browser.
struct PageLinks {
    std::string Help;        // the maker's help page
    std::string Website;     // the maker's web site
    std::string TinkerKeys;  // where a Tinker API key is made
    std::string OpenAIKeys;  // where an OpenAI API key is made
};
PageLinks PageLinkAddresses();

}  // namespace config
