/*
 * Tests the client's request to the responses endpoint and how it reads replies, against a local
 * HTTP server that records each request and answers with queued responses. Small builders make
 * reply bodies out of output items (function calls and assistant messages), so a case can put
 * items in any order. The fixture points a client at that server; each test enqueues a reply,
 * calls recommend, then inspects the recorded request or the returned analysis or error. One more
 * test checks the schema transform that closes objects for strict mode.
 */
#include <gtest/gtest.h>

#include "ai/model_fixtures.h"
#include "ai/tinker.h"
#include "support/http_server.h"

namespace {

using testsupport::AnswerJSON;
using testsupport::HttpServer;
using testsupport::PlayingTrack;

// Every failing case checks that this value never appears in the error text.
constexpr std::string_view kKey = "sk-proj-SECRET-42424242";

// Returns s as a quoted JSON string; a function call's arguments travel this way, as a string
// holding encoded JSON rather than as an object.
std::string jsonQuoted(std::string_view s) {
    std::string out;
    core::json::AppendQuoted(out, s);
    return out;
}

// One function_call output item whose arguments are the given raw text, so malformed arguments can
// be sent as well.
std::string functionCall(std::string_view name, std::string_view arguments) {
    return R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":")" + std::string(name) +
           R"(","arguments":)" + jsonQuoted(arguments) + R"(,"status":"completed"})";
}

// One assistant message item with a single output_text part.
std::string message(std::string_view text) {
    return R"({"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":)" +
           jsonQuoted(text) + R"(,"annotations":[]}]})";
}

// Wraps items in a completed response envelope; callers join several items with commas themselves.
std::string reply(const std::string& items) {
    return R"({"id":"resp_1","object":"response","status":"completed","error":null,"output":[)" + items + "]}";
}

class OpenAITest : public testing::Test {
protected:
    // The first URL is never used here; the second receives the POST. After the track come the
    // host name, the BPM range (6) and the number of recommendations wanted (5), the same values
    // SendsTheExactRequest passes to fillPrompt.
    core::Result<models::Analysis> recommend(std::string_view model = "gpt-5.5") const {
        ai::TinkerClient client(server.Url("/unused"), server.Url("/v1/responses"));
        return client.Recommend(core::Context(), kKey, model, PlayingTrack(), "Mixxx", 6, 5);
    }
    // Each recommend call in these tests takes one queued response.
    void enqueue(int status, std::string reason, std::string body) {
        server.Enqueue({.status = status, .reason = std::move(reason), .body = std::move(body)});
    }
    HttpServer server;
};

// Only values whose type is object are closed: the properties map and the array schema stay open,
// while items, reached as a member value, is closed.
TEST(StrictSchema, AddsClosedObjectsOnlyWhereTypeIsObject) {
    ai::Tool tool = ai::analysisTool(5);
    core::json::Value before = tool.InputSchema;
    core::json::Value strict = ai::strictObjectSchema(tool.InputSchema);
    EXPECT_EQ(tool.InputSchema, before);  // the argument is not changed
    EXPECT_FALSE(before.contains("additionalProperties"));

    EXPECT_EQ(strict["additionalProperties"], false);
    EXPECT_EQ(strict["properties"]["currentTrack"]["additionalProperties"], false);
    EXPECT_EQ(strict["properties"]["recommendations"]["items"]["additionalProperties"], false);
    EXPECT_FALSE(strict["properties"].contains("additionalProperties"));
    EXPECT_FALSE(strict["properties"]["recommendations"].contains("additionalProperties"));
    EXPECT_FALSE(strict["properties"]["playbackEvidence"].contains("additionalProperties"));
    // maxItems comes from the count given to analysisTool.
    EXPECT_EQ(strict["properties"]["recommendations"]["maxItems"], 5);
    EXPECT_EQ(strict["required"], before["required"]);

    // Objects inside lists are left alone; member order is kept.
    auto odd = core::json::Parse(R"({"type":"object","anyOf":[{"type":"object"}],"x":{"type":"object"}})");
    ASSERT_TRUE(odd);
    // In the odd schema, x is reached as a member and closed, the object inside the anyOf array is
    // not, and additionalProperties is appended after the existing members.
    EXPECT_EQ(core::json::Encode(ai::strictObjectSchema(*odd)).value_or(""),
              R"({"type":"object","anyOf":[{"type":"object"}],"x":{"type":"object","additionalProperties":false},)"
              R"("additionalProperties":false})");
}

TEST_F(OpenAITest, SendsTheExactRequest) {
    enqueue(200, "OK", reply(functionCall("submit_dj_analysis", AnswerJSON(5))));
    auto analysis = recommend("gpt-5.5");
    ASSERT_TRUE(analysis) << analysis.error().Text();
    EXPECT_EQ(analysis->CurrentTrack, PlayingTrack());

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/responses");
    // Bearer authentication only; the x-api-key header must be absent.
    EXPECT_EQ(r.HeaderValue("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(r.HeaderValue("Content-Type"), "application/json");
    EXPECT_FALSE(r.HasHeader("x-api-key"));

    // The prompt is built with the same helper, so this test pins the envelope rather than the
    // prompt's wording.
    std::string prompt = ai::fillPrompt(PlayingTrack(), "Mixxx", 6, 5);
    // Strict mode: every object closed, every property required.
    const std::string parameters =
        R"({"type":"object","properties":{"playbackDetected":{"type":"boolean"},)"
        R"("playbackEvidence":{"type":"string"},)"
        R"("currentTrack":{"type":"object","properties":{"song":{"type":"string"},"artist":{"type":"string"},)"
        R"("album":{"type":"string"},"bpm":{"type":"number"},"key":{"type":"string"},"genre":{"type":"string"},)"
        R"("energy":{"type":"integer"},"other":{"type":"string"},"confidence":{"type":"integer"}},)"
        R"("required":["song","artist","album","bpm","key","genre","energy","other","confidence"],)"
        R"("additionalProperties":false},)"
        R"("recommendations":{"type":"array","minItems":0,"maxItems":5,"items":{"type":"object","properties":{)"
        R"("song":{"type":"string"},"artist":{"type":"string"},"album":{"type":"string"},"bpm":{"type":"number"},)"
        R"("key":{"type":"string"},"genre":{"type":"string"},"energy":{"type":"integer"},)"
        R"("compatibilityScore":{"type":"integer"},"explanation":{"type":"string"}},)"
        R"("required":["song","artist","album","bpm","key","genre","energy","compatibilityScore","explanation"],)"
        R"("additionalProperties":false}}},)"
        R"("required":["playbackDetected","playbackEvidence","currentTrack","recommendations"],)"
        R"("additionalProperties":false})";
    // The body is compared byte for byte, so member order, the tool description with its count,
    // the tool_choice that forces the function and the output-token cap are all fixed.
    EXPECT_EQ(r.body,
              R"({"model":"gpt-5.5","instructions":"You are an expert DJ and music-metadata analyst. Return the )"
              R"(result by calling submit_dj_analysis.","input":[{"role":"user","content":[{"type":"input_text",)"
              R"("text":)" + jsonQuoted(prompt) +
                  R"(}]}],"tools":[{"type":"function","name":"submit_dj_analysis","description":"Report whether )"
                  R"(active playback is confirmed. Return no recommendations when false; otherwise submit )"
                  R"(current-track metadata and exactly 5 ranked recommendations.","parameters":)" +
                  parameters +
                  R"(,"strict":true}],"tool_choice":{"type":"function","name":"submit_dj_analysis"},)"
                  R"("max_output_tokens":3000})");
    // No temperature member is sent at all.
    EXPECT_EQ(r.body.find("temperature"), std::string::npos);
}

// Table of replies; an empty want means success with five recommendations and the fixture's track.
TEST_F(OpenAITest, ReplyRows) {
    std::string fenced = "```json\n" + AnswerJSON(5) + "\n```";
    struct Case {
        std::string_view name;
        int status;
        std::string reason;
        std::string body;
        std::string want;  // "" means success; "…" at the end means a prefix
    };
    // Row four: arguments that fail to decode are reported even though a valid message follows, so
    // a broken submit_dj_analysis call is not passed over in favour of later text. The last row
    // shows the count check runs after the answer is read.
    const Case cases[] = {
        {"function call after other items", 200, "OK",
         reply(R"({"type":"reasoning","id":"rs_1","summary":[]},)" + message("Let me think.") + "," +
               functionCall("submit_dj_analysis", AnswerJSON(5))),
         ""},
        {"fenced answer in a message", 200, "OK", reply(message(fenced)), ""},
        {"another function does not end the walk", 200, "OK",
         reply(functionCall("lookup", "{}") + "," + message(AnswerJSON(5))), ""},
        {"arguments with a text where a number belongs, valid text later", 200, "OK",
         reply(functionCall("submit_dj_analysis", R"({"playbackDetected":true,"recommendations":[{"bpm":"fast"}]})") +
               "," + message(AnswerJSON(5))),
         R"(decode OpenAI structured result: cannot read a text into member "recommendations[0].bpm" (number))"},
        {"error object with a success status", 200, "OK",
         R"({"error":{"message":"Rate limit reached","type":"requests"},"output":[]})", "Rate limit reached"},
        {"error object with an error status", 401, "Unauthorized",
         R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","param":null,)"
         R"("code":"invalid_api_key"}})",
         "Incorrect API key provided."},
        {"status without error object", 500, "Internal Server Error", "{}", "OpenAI returned 500 Internal Server Error"},
        {"HTML page", 502, "Bad Gateway", "<html>oops</html>", "decode OpenAI response: parse error…"},
        {"no function call, no answer", 200, "OK", reply(message("I cannot help with that.")),
         R"(OpenAI did not return the requested analysis: no valid recommendation JSON object found in )"
         R"("I cannot help with that.")"},
        {"wrong count is checked after the dialect", 200, "OK",
         reply(functionCall("submit_dj_analysis", AnswerJSON(3))), "Tinker returned 3 recommendations; expected 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enqueue(c.status, c.reason, c.body);
        auto analysis = recommend();
        if (c.want.empty()) {
            ASSERT_TRUE(analysis) << analysis.error().Text();
            EXPECT_EQ(analysis->Recommendations->size(), 5u);
            EXPECT_EQ(analysis->CurrentTrack, PlayingTrack());
            continue;
        }
        ASSERT_FALSE(analysis);
        const std::string& text = analysis.error().Text();
        // A want ending in the ellipsis is compared as a prefix: the ellipsis's bytes are cut off
        // and the error text must begin with the rest.
        if (c.want.ends_with("…")) {
            std::string prefix = c.want.substr(0, c.want.size() - std::string_view("…").size());
            EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
        } else {
            EXPECT_EQ(text, c.want);
        }
        // Checked for every failing row, whatever the status.
        EXPECT_EQ(text.find(kKey), std::string::npos);
    }
}

// The connection to port 1 on the loopback address fails, and the error must begin with the method
// and the full URL. The model name with a leading space and the empty host name are passed on as
// they are.
TEST_F(OpenAITest, RequestFailureIsWrapped) {
    ai::TinkerClient client("", "http://127.0.0.1:1/v1/responses");
    auto analysis = client.Recommend(core::Context(), kKey, " GPT-5.4-nano", PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(analysis);
    EXPECT_EQ(analysis.error().Text().rfind("OpenAI request: POST http://127.0.0.1:1/v1/responses: ", 0), 0u)
        << analysis.error().Text();
}

}  // namespace
