#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/secrets.h"

namespace testsupport {

// A vault that keeps keys in memory, for tests of what the callers do with it.
class FakeVault : public platform::SecretVault {
public:
    core::Result<std::string> Protect(std::string_view slot, std::string_view plain) override {
        std::lock_guard lock(mu);
        ++protectCalls;
        if (failProtect || protectCalls == failProtectCall) return core::Fail("vault unavailable");
        ++protects;
        std::string stored = "secret-service:fake-" + std::string(slot) + "-" + std::to_string(next++);
        items[stored] = std::string(plain);
        return stored;
    }
    core::Result<std::string> Open(std::string_view stored) override {
        std::lock_guard lock(mu);
        if (!platform::IsProtectedSecret(stored)) return std::string(stored);
        auto it = items.find(std::string(stored));
        if (it == items.end()) return core::Fail("API key not found");
        return it->second;
    }
    void Discard(std::string_view stored) override {
        std::lock_guard lock(mu);
        discarded.emplace_back(stored);
        items.erase(std::string(stored));
    }

    std::mutex mu;
    std::map<std::string, std::string> items;
    std::vector<std::string> discarded;
    int protects = 0;      // calls of Protect that succeeded
    int protectCalls = 0;  // all calls of Protect
    int next = 1;
    bool failProtect = false;  // every call fails
    int failProtectCall = 0;   // only this call fails, counting from 1
};

}  // namespace testsupport
