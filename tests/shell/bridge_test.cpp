/*
 * Tests shell::Bridge and the built-in page files. A Bridge parses a JSON call message, runs the
 * named Binding and hands a JSON reply text to the given sink, possibly on a worker thread.
 * Replies gathers those texts under a mutex. Most tests destroy the Bridge before reading, so
 * every call has been answered or dropped by then. The cases cover id echoing, error texts,
 * dropped messages, the synchronous Call, escaping in event messages, and the page's files, PNG
 * bytes and script rules.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "shell/bridge.h"
#include "shell/page_files.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;

// Collects the replies a bridge hands out, from whichever worker.
class Replies {
public:
    // The sink captures `this`, so the Replies object must outlive every call that may still
    // reply.
    std::function<void(std::string)> Sink() {
        return [this](std::string reply) {
            std::lock_guard lock(mu_);
            got_.push_back(std::move(reply));
            changed_.notify_all();
        };
    }
    // The replies once `count` have arrived (or what came within 10 s).
    std::vector<Value> Wait(std::size_t count) {
        std::unique_lock lock(mu_);
        // Returns after `count` replies or after 10 s, whichever comes first. All replies received
        // so far are parsed, so a short vector means a timeout, and extras are kept too.
        changed_.wait_for(lock, 10s, [&] { return got_.size() >= count; });
        std::vector<Value> parsed;
        for (const auto& text : got_) parsed.push_back(Value::parse(text));
        return parsed;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> got_;
};

// Each binding gives one outcome: its arguments back, a failed Result, a thrown exception, a NaN
// that JSON cannot encode, and null.
std::vector<shell::Binding> TestBindings() {
    return {
        {"Echo", [](const Value& args) -> core::Result<Value> { return args; }},
        {"Fail", [](const Value&) -> core::Result<Value> { return core::Fail("the deck is empty"); }},
        {"Throw", [](const Value&) -> core::Result<Value> { throw std::runtime_error("boom"); }},
        {"NaN", [](const Value&) -> core::Result<Value> { return Value(std::numeric_limits<double>::quiet_NaN()); }},
        {"Nothing", [](const Value&) -> core::Result<Value> { return nullptr; }},
    };
}

TEST(Bridge, RepliesCarryTheIdOfTheirCall) {
    Replies replies;
    {
        shell::Bridge bridge(TestBindings());
        bridge.Dispatch(R"({"id":1,"method":"Echo","params":["one",1]})", replies.Sink());
        bridge.Dispatch(R"({"id":"b-2","method":"Echo","params":[{"k":[true,null]}]})", replies.Sink());
        bridge.Dispatch(R"({"id":3,"method":"Nothing","params":[]})", replies.Sink());
        bridge.Dispatch(R"({"id":4,"method":"Echo"})", replies.Sink());  // no params: no arguments
    }
    auto got = replies.Wait(4);
    ASSERT_EQ(got.size(), 4u);
    // The map is keyed by the id's JSON text, so the number 1 (key 1) and the string "b-2" (key
    // "b-2" with quotes) cannot collide.
    std::map<std::string, Value> byId;
    for (const auto& reply : got) {
        ASSERT_FALSE(reply.contains("error")) << reply.dump();
        byId[reply["id"].dump()] = reply["result"];
    }
    EXPECT_EQ(byId["1"], Value::parse(R"(["one",1])"));
    EXPECT_EQ(byId[R"("b-2")"], Value::parse(R"([{"k":[true,null]}])"));
    EXPECT_TRUE(byId["3"].is_null());
    // A message without params reaches the operation as an empty array.
    EXPECT_EQ(byId["4"], Value::array());
}

TEST(Bridge, FailuresAreAnsweredWithTheirText) {
    struct Case {
        const char* message;
        const char* error;
    };
    // Each case produces a different error text. An unknown method gives one. A non-array params
    // gives another that names its JSON kind. A thrown exception is wrapped with its message. A
    // missing or non-string method gives a fourth. A NaN result fails only when the reply is
    // encoded.
    const Case cases[] = {
        {R"({"id":1,"method":"Fail","params":[]})", "the deck is empty"},
        {R"({"id":2,"method":"Missing","params":[]})", "unknown operation \"Missing\""},
        {R"({"id":3,"method":"Echo","params":{"a":1}})", "arguments of \"Echo\" must be a JSON array, not an object"},
        {R"({"id":4,"method":"Echo","params":"x"})", "arguments of \"Echo\" must be a JSON array, not a text"},
        {R"({"id":5,"method":"Throw","params":[]})", "operation \"Throw\" failed: boom"},
        {R"({"id":6,"params":[]})", "call message has no method name"},
        {R"({"id":7,"method":42})", "call message has no method name"},
        {R"({"id":8,"method":"NaN","params":[]})", "encode result: json: unsupported value: NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Replies replies;
        {
            shell::Bridge bridge(TestBindings());
            bridge.Dispatch(c.message, replies.Sink());
        }
        auto got = replies.Wait(1);
        ASSERT_EQ(got.size(), 1u);
        // An error reply still carries the id of its call.
        EXPECT_EQ(got[0]["id"], Value::parse(c.message)["id"]);
        // A reply holds either result or error, never both.
        EXPECT_FALSE(got[0].contains("result"));
        EXPECT_EQ(got[0]["error"], c.error);
    }
}

TEST(Bridge, MessagesWithoutAnIdOrUnreadableAreDropped) {
    Replies replies;
    {
        shell::Bridge bridge(TestBindings());
        // These are dropped: texts that don't parse, JSON that is not an object, and objects whose
        // id is missing, null, an array or an object.
        for (const char* message : {"", "{", "not json", "[1,2]", "17", R"({"method":"Echo","params":[]})",
                                    R"({"id":null,"method":"Echo","params":[]})",
                                    R"({"id":[1],"method":"Echo","params":[]})",
                                    R"({"id":{"a":1},"method":"Echo","params":[]})"}) {
            bridge.Dispatch(message, replies.Sink());
        }
        // Arguments nested far too deep to read.
        bridge.Dispatch(R"({"id":10,"method":"Echo","params":)" + std::string(100000, '[') +
                            std::string(100000, ']') + "}",
                        replies.Sink());
        // This valid call is sent last. Seeing only its reply shows that each earlier message,
        // including the deeply nested one, was dropped without a reply.
        bridge.Dispatch(R"({"id":9,"method":"Echo","params":[]})", replies.Sink());
    }
    // The bridge is gone, so every call has been answered or dropped.
    auto got = replies.Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["id"], 9);
}

TEST(Bridge, CallRunsOnTheCallersThreadWithTheSameChecks) {
    shell::Bridge bridge(TestBindings());
    // Call returns its Result directly instead of going through a sink.
    auto echoed = bridge.Call("Echo", Value::parse("[1,2]"));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, Value::parse("[1,2]"));
    // Call applies the same argument, name and exception checks as Dispatch, with the same texts.
    EXPECT_EQ(bridge.Call("Echo", Value::object()).error().Text(),
              "arguments of \"Echo\" must be a JSON array, not an object");
    EXPECT_EQ(bridge.Call("Nope", Value::array()).error().Text(), "unknown operation \"Nope\"");
    EXPECT_EQ(bridge.Call("Throw", Value::array()).error().Text(), "operation \"Throw\" failed: boom");
}

TEST(Bridge, EventMessages) {
    // Texts that would end a script element are escaped, so a message can be
    // handed to a page as script text.
    EXPECT_EQ(shell::Bridge::EventMessage("zevrun:track-changed", Value::parse(R"({"song":"</script>&"})")),
              R"({"event":"zevrun:track-changed","payload":{"song":"\u003c/script\u003e\u0026"}})");
    // A payload that is not an object is embedded as it is.
    EXPECT_EQ(shell::Bridge::EventMessage("zevrun:compact-mode", true),
              R"({"event":"zevrun:compact-mode","payload":true})");
    // A payload JSON cannot carry still announces the event.
    EXPECT_EQ(shell::Bridge::EventMessage("x", Value(std::nan(""))), R"({"event":"x","payload":null})");
}

// Only exact relative paths match. Leading slashes, dot segments, backslashes, other letter case
// and directory names are not normalized and find nothing.
TEST(PageFiles, TheBuiltInPageIsFoundByExactRelativePath) {
    struct Case {
        const char* path;
        const char* mime;  // nullptr: not found
    };
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"window.css", "text/css; charset=utf-8"},
        {"assets/appicon.png", "image/png"},
        {"assets/logo.png", "image/png"},
        {"/index.html", nullptr},
        {"../index.html", nullptr},
        {"assets/../index.html", nullptr},
        {"./index.html", nullptr},
        {"assets\\logo.png", nullptr},
        {"INDEX.HTML", nullptr},
        {"", nullptr},
        {"assets", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const shell::PageFile* file = shell::FindPageFile(c.path);
        if (c.mime == nullptr) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->MimeType, c.mime);
        // Every file that is found has content.
        EXPECT_FALSE(file->Data.empty());
    }
}

TEST(PageFiles, BinaryFilesKeepEveryByte) {
    // A PNG holds zero bytes and bytes above 0x7f; a text conversion would
    // cut or alter it. The signature, the IHDR chunk and the IEND trailer
    // show the whole file arrived.
    for (const char* path : {"assets/appicon.png", "assets/logo.png"}) {
        SCOPED_TRACE(path);
        const shell::PageFile* png = shell::FindPageFile(path);
        ASSERT_NE(png, nullptr);
        // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data,
        // 4 CRC), so the reads at fixed offsets stay in range.
        ASSERT_GT(png->Data.size(), 33u);
        EXPECT_EQ(png->Data.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        // The chunk type follows the 8-byte signature and the 4-byte chunk length, so it starts at
        // offset 12.
        EXPECT_EQ(png->Data.substr(12, 4), "IHDR");
        EXPECT_EQ(png->Data.substr(png->Data.size() - 8), std::string_view("IEND\xae\x42\x60\x82", 8));
    }
}

TEST(PageFiles, ThePageReferencesOnlyFilesItHasAndNoInlineScript) {
    const shell::PageFile* index = shell::FindPageFile("index.html");
    ASSERT_NE(index, nullptr);
    std::string html(index->Data);
    // Every src/href that names a local file resolves to a built-in file; a
    // bare fragment ("#", for links whose address the script fills) names none.
    for (const char* attr : {"src=\"", "href=\""}) {
        // Each search resumes one byte past the last hit. The target runs from the attribute's
        // opening quote to the next quote.
        for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
            std::size_t start = at + std::string_view(attr).size();
            std::string target = html.substr(start, html.find('"', start) - start);
            if (target.starts_with('#')) continue;
            EXPECT_NE(shell::FindPageFile(target), nullptr) << target;
        }
    }
    // The policy allows no inline script: every script element has a src.
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
        // Only the opening tag, up to its first '>', is searched for src=.
        EXPECT_NE(html.substr(at, html.find('>', at) - at).find("src="), std::string::npos);
    }
    // The page may have no style attributes or style elements either.
    EXPECT_EQ(html.find("style=\""), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find("/__zevrun/"), std::string::npos);  // each mode adds its bridge itself
}

}  // namespace
