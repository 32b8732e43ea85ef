// The bridge's call messages, answered on the calling thread: a reply is
// empty (dropped) or one JSON object with the call's id.
#include "core/json.h"
#include "fuzz_support.h"
#include "shell/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static shell::Bridge bridge({
        {"Echo", [](const core::json::Value& args) -> core::Result<core::json::Value> { return args; }},
        {"Fail", [](const core::json::Value&) -> core::Result<core::json::Value> { return core::Fail("no"); }},
    });
    std::string reply = bridge.Answer(fuzz::Text(data, size));
    if (reply.empty()) return 0;
    auto parsed = core::json::Parse(reply);
    FUZZ_CHECK(parsed && parsed->is_object() && parsed->contains("id"));
    FUZZ_CHECK(parsed->contains("result") != parsed->contains("error"));
    return 0;
}
