/*
 * Exercises ai::TinkerClient and its free helpers against a local HttpServer that plays back
 * queued replies in order and records every request it receives. The TinkerTest fixture builds a
 * fresh client aimed at that server for each call, so a test queues a reply with reply(), calls
 * recommend(), then inspects either the returned Analysis or its error text together with the
 * recorded requests. The Prompt and Models tests need no server: they fix the prompt template's
 * exact text and the choice of provider by model id. The other cases pin the exact request bytes,
 * how a reply's content blocks are picked apart, which failure yields which message, and that the
 * API key never shows up in an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/model_fixtures.h"
#include "ai/tinker.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AnswerJSON;
using testsupport::HttpServer;
using testsupport::PlayingTrack;

// The route the server sees; SendsTheExactRequest checks that the request target equals this path,
// so the client posts to the configured URL's path unchanged.
constexpr std::string_view kPath = "/services/tinker-prod/anthropic/api/v1/messages";
// Checked against the x-api-key header, and searched for in every failure text in FailureRows,
// where it must never appear.
constexpr std::string_view kKey = "tk-SECRET-0123456789";
// A model id without a gpt- prefix, so IsOpenAIModel returns false and the request goes to the
// first URL the client was given.
constexpr std::string_view kModel = "thinkingmachines/Inkling-Small";

// Wraps an input object in a tool_use block named submit_dj_analysis, the tool the request forces;
// the input is pasted in raw, so a test can pass malformed or deeply nested JSON through it.
std::string toolUse(const std::string& input) {
    return R"({"type":"tool_use","id":"toolu_1","name":"submit_dj_analysis","input":)" + input + "}";
}

// Wraps content blocks, already joined by commas, in an assistant message whose stop_reason is
// tool_use, the shape of a normal successful reply.
std::string messageBody(const std::string& blocks) {
    return R"({"id":"msg_1","type":"message","role":"assistant","content":[)" + blocks +
           R"(],"stop_reason":"tool_use"})";
}

class TinkerTest : public testing::Test {
protected:
    // A new client per call: the first URL serves Tinker models and the second serves OpenAI
    // models, as ConnectionFailureIsWrapped shows, and both point at the same test server.
    ai::TinkerClient client() const { return ai::TinkerClient(server.Url(kPath), server.Url("/v1/responses")); }
    // Fixed arguments: the playing-track fixture, a source application name, a BPM tolerance of 6
    // and a count defaulting to 5; SendsTheExactRequest rebuilds its prompt with these same
    // values.
    core::Result<models::Analysis> recommend(std::int64_t count = 5) const {
        return client().Recommend(core::Context(), kKey, kModel, PlayingTrack(), "Serato DJ", 6, count);
    }
    // Queues one reply; each request the server receives consumes the next queued reply.
    void reply(int status, std::string reason, std::string body) {
        server.Enqueue({.status = status, .reason = std::move(reason), .body = std::move(body)});
    }

    HttpServer server;
};

// The full template is compared as one string: BPM 127.996 prints with two decimals as 128.00, the
// empty album leaves "- Album: " with nothing after it, and tolerance 6 and count 5 land in their
// sentences.
TEST(Prompt, FilledTemplate) {
    models::TrackMetadata t = PlayingTrack();
    t.Album = "";
    t.BPM = 127.996;
    EXPECT_EQ(ai::fillPrompt(t, "Serato DJ", 6, 5),
              "The currently playing track was verified through the Windows system media session, not inferred from "
              "an image.\n\n"
              "Current track:\n- Song: Strobe\n- Artist: deadmau5\n- Album: \n- BPM: 128.00\n- Key: 8A\n"
              "- Genre: Progressive House\n- Energy: 80/100\n- Audio/source notes: Verified by Serato performance "
              "history\n- Source application: Serato DJ\n\n"
              "Recommend exactly 5 real songs for the next DJ mix. Never recommend the current track. Prioritize "
              "similar BPM (normally within +/- 6 BPM unless half/double time is appropriate), compatible Camelot key, "
              "related genre and mood, suitable energy progression, phrasing, and overall set flow. Do not invent "
              "facts about the current track when a field is empty or zero.\n\n"
              "Submit playbackDetected=true, playbackEvidence=\"Windows system media session reports Playing\", the "
              "supplied current track, and exactly 5 ranked recommendations through the required tool.");
    // Texts go in as they are, percent signs included; zeros print as zeros.
    models::TrackMetadata odd;
    // A song text with printf-style directives; the check below shows the track text is copied
    // into the prompt and never read as a format string.
    odd.Song = "100% %s %d";
    // A default-constructed track has every text empty and every number zero, and the source
    // application is empty too, so each line of the template is filled from an empty or zero
    // field.
    std::string prompt = ai::fillPrompt(odd, "", 10.5, 3);
    EXPECT_NE(prompt.find("- Song: 100% %s %d\n- Artist: \n"), std::string::npos);
    EXPECT_NE(prompt.find("- BPM: 0.00\n"), std::string::npos);
    EXPECT_NE(prompt.find("- Energy: 0/100\n"), std::string::npos);
    EXPECT_NE(prompt.find("within +/- 10 BPM"), std::string::npos);  // ties round to even, as printf does
}

// From the rows: a gpt- prefix matches in any case and after leading spaces, "gpt5" fails because
// the hyphen is required, and "my-gpt-5" fails because the prefix must start the id.
TEST(Models, ProviderChoice) {
    struct Case {
        std::string_view id;
        bool openAI;
    };
    const Case cases[] = {{"gpt-5.5", true},   {"GPT-5.5", true},  {" gpt-4o", true},
                          {"thinkingmachines/Inkling-Small", false}, {"my-gpt-5", false},
                          {"gpt5", false},     {"", false}};
    for (const auto& c : cases) {
        // Labels any failed expectation with the id being checked, so a failing row can be
        // identified.
        SCOPED_TRACE(std::string(c.id));
        EXPECT_EQ(ai::IsOpenAIModel(c.id), c.openAI);
    }
}

// Pins the method, target, headers and body byte for byte; the body is compared as a string, so
// its member order is part of what the client must produce.
TEST_F(TinkerTest, SendsTheExactRequest) {
    reply(200, "OK", messageBody(toolUse(AnswerJSON(5))));
    auto analysis = recommend();
    ASSERT_TRUE(analysis) << analysis.error().Text();

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kPath);
    // The key travels only in x-api-key; the check on Authorization below shows it is not also
    // sent as a bearer token.
    EXPECT_EQ(r.HeaderValue("x-api-key"), kKey);
    EXPECT_EQ(r.HeaderValue("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.HeaderValue("content-type"), "application/json");
    EXPECT_FALSE(r.HasHeader("Authorization"));

    // The prompt is rebuilt with the same arguments recommend() passes and then JSON-quoted, so
    // the expected body embeds it with exactly the escaping the client applies.
    std::string prompt = ai::fillPrompt(PlayingTrack(), "Serato DJ", 6, 5);
    std::string quotedPrompt;
    core::json::AppendQuoted(quotedPrompt, prompt);
    // Schema of one recommendation: nine members, every one of them required.
    const std::string item =
        R"({"type":"object","properties":{"song":{"type":"string"},"artist":{"type":"string"},)"
        R"("album":{"type":"string"},"bpm":{"type":"number"},"key":{"type":"string"},"genre":{"type":"string"},)"
        R"("energy":{"type":"integer"},"compatibilityScore":{"type":"integer"},"explanation":{"type":"string"}},)"
        R"("required":["song","artist","album","bpm","key","genre","energy","compatibilityScore","explanation"]})";
    // Schema of the current track, which differs from a recommendation's in having other and
    // confidence where that has compatibilityScore and explanation.
    const std::string current =
        R"({"type":"object","properties":{"song":{"type":"string"},"artist":{"type":"string"},)"
        R"("album":{"type":"string"},"bpm":{"type":"number"},"key":{"type":"string"},"genre":{"type":"string"},)"
        R"("energy":{"type":"integer"},"other":{"type":"string"},"confidence":{"type":"integer"}},)"
        R"("required":["song","artist","album","bpm","key","genre","energy","other","confidence"]})";
    // maxItems equals the requested count of 5 while minItems is 0, which leaves room for the
    // empty list a no-playback answer carries; tool_choice forces the model to answer through
    // submit_dj_analysis.
    EXPECT_EQ(r.body,
              R"({"model":"thinkingmachines/Inkling-Small","max_tokens":3000,"temperature":0.1,)"
              R"("system":"You are an expert DJ and music-metadata analyst. Always finish by calling the required )"
              R"(result tool.","thinking":{"type":"disabled"},"tools":[{"name":"submit_dj_analysis",)"
              R"("description":"Report whether active playback is confirmed. Return no recommendations when false; )"
              R"(otherwise submit current-track metadata and exactly 5 ranked recommendations.",)"
              R"("input_schema":{"type":"object","properties":{"playbackDetected":{"type":"boolean"},)"
              R"("playbackEvidence":{"type":"string"},"currentTrack":)" +
                  current + R"(,"recommendations":{"type":"array","minItems":0,"maxItems":5,"items":)" + item +
                  R"(}},"required":["playbackDetected","playbackEvidence","currentTrack","recommendations"]}}],)"
                  R"("tool_choice":{"type":"tool","name":"submit_dj_analysis"},)"
                  R"("messages":[{"role":"user","content":[{"type":"text","text":)" +
                  quotedPrompt + "}]}]}");
}

TEST_F(TinkerTest, ValidatedAnswerCarriesTheSuppliedTrack) {
    // Text first, then the tool call: the tool call wins. The model's own
    // restatement of the current track is replaced.
    reply(200, "OK", messageBody(R"({"type":"text","text":"Thinking {not json}"},)" + toolUse(AnswerJSON(5, "Other"))));
    auto analysis = recommend();
    ASSERT_TRUE(analysis) << analysis.error().Text();
    // The current track equals the supplied fixture, whatever the tool input said about it.
    EXPECT_EQ(analysis->CurrentTrack, PlayingTrack());
    // The list arrives complete and in the order the tool input gave it, with keys in Camelot
    // form.
    ASSERT_EQ(analysis->Recommendations->size(), 5u);
    EXPECT_EQ((*analysis->Recommendations)[0].Key, "8A");
    EXPECT_EQ((*analysis->Recommendations)[1].Key, "8B");
    EXPECT_EQ((*analysis->Recommendations)[0].Song, "Song 1");
}

// Each row queues one reply and expects an exact error text, a prefix of it, or success when want
// is empty.
TEST_F(TinkerTest, FailureRows) {
    struct Case {
        std::string_view name;
        int status;
        std::string reason;
        std::string body;
        std::string want;  // exact text, or prefix when it ends with "…"
    };
    // A tool input whose score is a fraction and which lacks evidence and the current track, so it
    // doesn't decode and the client goes on to look at the text blocks.
    std::string badTool = R"({"type":"tool_use","name":"submit_dj_analysis","input":{"playbackDetected":true,)"
                          R"("recommendations":[{"compatibilityScore":87.5}]}})";
    // A hundred thousand nested objects; the decoder must stop at its 512-level limit with an
    // error instead of descending that far.
    std::string deepInput;
    for (int i = 0; i < 100000; ++i) deepInput += R"({"a":)";
    deepInput += "1" + std::string(100000, '}');
    const Case cases[] = {
        {"tool input nested a hundred thousand levels deep", 200, "OK", messageBody(toolUse(deepInput)),
         "decode Tinker response: json: nesting deeper than 512 levels"},
        {"error object with a success status", 200, "OK",
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded"},
        {"error object with 401", 401, "Unauthorized",
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"},"request_id":"r"})",
         "invalid x-api-key"},
        {"HTML error page", 502, "Bad Gateway", "<html><body>502 Bad Gateway</body></html>",
         "decode Tinker response: parse error at line 1, column 1…"},
        {"status without error object", 503, "Service Unavailable", "{}", "Tinker returned 503 Service Unavailable"},
        {"status with a reason of its own", 529, "Site Overloaded", R"({"content":[]})",
         "Tinker returned 529 Site Overloaded"},
        {"error object without a message", 500, "Internal Server Error", R"({"error":{}})",
         "Tinker returned 500 Internal Server Error"},
        {"content of the wrong type", 200, "OK", R"({"content":"text"})",
         "decode Tinker response: cannot read a text into list member \"content\""},
        {"tool input that doesn't decode, then text with an answer", 200, "OK",
         messageBody(badTool + R"(,{"type":"text","text":"Here: )" + [] {
                         // Quotes AnswerJSON(5) as a JSON string and strips the outer quotes, so
                         // the answer can sit inside a text block's text between other words and
                         // still be found there.
                         std::string quoted;
                         core::json::AppendQuoted(quoted, AnswerJSON(5));
                         return quoted.substr(1, quoted.size() - 2);
                     }() + R"( bye"})"),
         ""},
        {"tool input that doesn't decode and no answer in text", 200, "OK",
         messageBody(badTool + R"(,{"type":"text","text":"Sorry."})"),
         R"(decode recommendations: no valid recommendation JSON object found in "Sorry.")"},
        {"wrong count", 200, "OK", messageBody(toolUse(AnswerJSON(4))), "Tinker returned 4 recommendations; expected 5"},
        {"no evidence", 200, "OK",
         messageBody(toolUse(R"({"playbackDetected":true,"playbackEvidence":"  ","recommendations":[]})")),
         "Tinker did not provide visible evidence of active playback"},
    };
    // One queued reply per row; a row fails before it asks again, so the queue never holds a reply
    // left over from a previous row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reply(c.status, c.reason, c.body);
        auto analysis = recommend();
        // Success row: the answer taken from the text block must pass validation with the full
        // count of 5.
        if (c.want.empty()) {
            ASSERT_TRUE(analysis) << analysis.error().Text();
            EXPECT_EQ(analysis->Recommendations->size(), 5u);
            continue;
        }
        ASSERT_FALSE(analysis);
        const std::string& text = analysis.error().Text();
        // Prefix rows cover texts whose tail, such as parser details after the position, isn't
        // fixed here.
        if (c.want.ends_with("…")) {
            // The ellipsis takes more than one byte in UTF-8, so its byte length is subtracted
            // rather than 1.
            std::string prefix = c.want.substr(0, c.want.size() - std::string_view("…").size());
            EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
        } else {
            EXPECT_EQ(text, c.want);
        }
        // Whatever the failure, the API key never appears in the text.
        EXPECT_EQ(text.find(kKey), std::string::npos);
    }
}

// Blank values count as missing: a key of spaces is rejected like an absent one, and a song of a
// single space makes the track incomplete.
TEST_F(TinkerTest, NothingIsSentWithoutKeyOrTrack) {
    ai::TinkerClient c = client();
    auto noKey = c.Recommend(core::Context(), "   ", kModel, PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().Text(), "Tinker API key is not configured");
    // The key checked is the chosen provider's own, so an empty key with an OpenAI model names
    // OpenAI in the message.
    auto noOpenAIKey = c.Recommend(core::Context(), "", "GPT-5.5", PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(noOpenAIKey);
    EXPECT_EQ(noOpenAIKey.error().Text(), "OpenAI API key is not configured");
    models::TrackMetadata noTitle = PlayingTrack();
    noTitle.Song = " ";
    auto incomplete = c.Recommend(core::Context(), kKey, kModel, noTitle, "", 10, 5);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().Text(), "current track metadata is incomplete");
    // All three checks fail before any connection is made, so the server records nothing.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TinkerTest, ReplyIsCutAtThreeMebibytes) {
    // A valid answer padded past 3 MiB: only the first 3 MiB are read, so it
    // no longer decodes.
    std::string body = messageBody(toolUse(AnswerJSON(5)));
    // Inserts a padding member just before the final brace, pushing the body past 4 MiB; the tool
    // block still sits near the start, so the failure shows the reader truncates at its limit
    // instead of stopping after a complete object.
    body.insert(body.size() - 1, R"(,"padding":")" + std::string(4 * 1024 * 1024, 'x') + "\"");
    reply(200, "OK", body);
    auto analysis = recommend();
    ASSERT_FALSE(analysis);
    // rfind with position 0 returns 0 only when the text starts with the prefix, which makes this
    // a prefix test.
    EXPECT_EQ(analysis.error().Text().rfind("decode Tinker response: ", 0), 0u) << analysis.error().Text();
}

TEST_F(TinkerTest, CancellingEndsTheRequestPromptly) {
    // A reply that never comes: the server accepts the request and keeps the connection open
    // without answering.
    server.Enqueue({.never = true});
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    // Waits up to 5 s until the server has seen the request, then cancels, so the cancel lands
    // while the client is waiting for the reply rather than before it connects.
    std::thread canceller([&, c = std::move(cancel)]() mutable {
        server.WaitForRequests(1, 5s);
        c();
    });
    auto started = std::chrono::steady_clock::now();
    auto analysis = client().Recommend(ctx, kKey, kModel, PlayingTrack(), "", 10, 5);
    auto took = std::chrono::steady_clock::now() - started;
    // Joined before the assertions so the thread is finished before the test can return and
    // destroy what it captured.
    canceller.join();
    ASSERT_FALSE(analysis);
    // Wrapping keeps the error's identity, so Is still finds errCanceled under the "Tinker
    // recommendation request: " prefix.
    EXPECT_TRUE(analysis.error().Is(core::errCanceled));
    EXPECT_EQ(analysis.error().Text().rfind("Tinker recommendation request: ", 0), 0u) << analysis.error().Text();
    EXPECT_LT(took, 10s);  // the request's own limit is 45 s
}

TEST_F(TinkerTest, ConnectionFailureIsWrapped) {
    // Built with only the Tinker URL; a failed connection comes back wrapped with the same prefix
    // the cancel test checks.
    ai::TinkerClient closed("http://127.0.0.1:1/v1/messages");
    auto analysis = closed.Recommend(core::Context(), kKey, kModel, PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(analysis);
    EXPECT_EQ(analysis.error().Text().rfind("Tinker recommendation request: ", 0), 0u);

    // An override naming another machine must be https://, for both providers.
    const std::string tinkerCleartext = "http://tinker.example.com/v1/messages";
    const std::string openAICleartext = "http://api.openai.example.com/v1/responses";
    // The https rule is applied per provider: gpt-5.5 goes through the second URL, and each error
    // quotes the URL it refused.
    ai::TinkerClient cleartext(tinkerCleartext, openAICleartext);
    auto tinker = cleartext.Recommend(core::Context(), kKey, kModel, PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(tinker);
    EXPECT_EQ(tinker.error().Text(), "endpoint URL \"" + tinkerCleartext +
                                         "\" must use https:// (plain http:// only reaches this machine)");
    auto openAI = cleartext.Recommend(core::Context(), kKey, "gpt-5.5", PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(openAI);
    EXPECT_EQ(openAI.error().Text(), "endpoint URL \"" + openAICleartext +
                                         "\" must use https:// (plain http:// only reaches this machine)");

    // A string that doesn't parse as a URL fails before any connection, with its own message that
    // quotes the string.
    ai::TinkerClient malformed("not a url");
    auto bad = malformed.Recommend(core::Context(), kKey, kModel, PlayingTrack(), "", 10, 5);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "invalid endpoint URL \"not a url\"");
}

}  // namespace
