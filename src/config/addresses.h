#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Every outside address the program talks to, in one place. Users behind a
// proxy, and the tests, can replace the model endpoints with full URLs
// through ZEVRUN_TINKER_URL and ZEVRUN_OPENAI_URL.
namespace config {

// Tinker's Anthropic-style messages endpoint.
std::string TinkerMessagesURL();
// OpenAI's Responses endpoint.
std::string OpenAIResponsesURL();
// The version server's base address, without a trailing "/":
// ZEVRUNDJ_VERSION_URL (trimmed, trailing slashes removed) when it says
// anything, else the maker's server.
std::string VersionServerURL();

// The pages the page opens in the default browser.
struct PageLinks {
    std::string Help;        // the maker's help page
    std::string Website;     // the maker's web site
    std::string TinkerKeys;  // where a Tinker API key is made
    std::string OpenAIKeys;  // where an OpenAI API key is made
};
PageLinks PageLinkAddresses();

// Checks an address before anything is sent to it: an http:// or https://
// URL with a host, and plain http:// only for this machine (localhost,
// 127.0.0.0/8, [::1]), so that a mistyped override never sends a key or a
// request in clear text across the network.
core::Status CheckEndpoint(std::string_view url);

}  // namespace config
