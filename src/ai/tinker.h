#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "models/records.h"

// The model client: the prompt, the forced tool call, the two request
// dialects (Tinker's Anthropic-style messages and OpenAI's Responses) and the
// validation of the answer.
namespace ai {

inline constexpr std::string_view kToolName = "submit_dj_analysis";
// At most this much of a reply is read; a longer one fails to decode.
inline constexpr std::size_t kMaxReplyBytes = 3 * 1024 * 1024;

// A model id that, trimmed and lower-cased, begins with "gpt-" is OpenAI's;
// every other id is Tinker's.
bool IsOpenAIModel(std::string_view modelID);

struct Tool {
    std::string Name;
    std::string Description;
    core::json::Value InputSchema;
};

// The tool the model must call, for `count` recommendations.
Tool analysisTool(std::int64_t count);

// A deep copy of `schema` in which every object whose "type" is "object"
// also says "additionalProperties": false (OpenAI's strict mode).
core::json::Value strictObjectSchema(const core::json::Value& schema);

// Writes the one user message both dialects send: a list holding
// {"role":"user","content":[{"type":<contentType>,"text":<prompt>}]}, the text
// left out when the prompt is empty.
void writeUserMessage(core::json::Writer& w, std::string_view contentType, const std::string& prompt);

// The prompt for the current track.
std::string fillPrompt(const models::TrackMetadata& track, std::string_view sourceApp, double bpmTolerance,
                       std::int64_t count);

// Checks the model's answer against the request and normalises it.
core::Result<models::Analysis> validateAnalysis(std::int64_t count, models::Analysis analysis);

// The model's reply as each dialect's decoder reads it, once the exchange
// gave a status and a body. The messages dialect's answer comes validated
// against `count` and carries `track`; the responses dialect's comes as sent
// (TinkerClient::Recommend validates it). Reading the body ends early with
// `ctx`'s error once the caller's context has ended.
core::Result<models::Analysis> readMessagesReply(int status, const std::string& statusLine,
                                                 std::string_view body, std::int64_t count,
                                                 const models::TrackMetadata& track,
                                                 const core::Context& ctx = core::Context());
core::Result<models::Analysis> readResponsesReply(int status, const std::string& statusLine,
                                                  std::string_view body, const core::Context& ctx = core::Context());

class TinkerClient {
public:
    // Empty endpoints mean the configured defaults.
    explicit TinkerClient(std::string endpoint = "", std::string openAIEndpoint = "");

    // Asks the model chosen by `model` for `count` tracks to follow `track`.
    // On success the analysis is validated and its current track is `track`.
    core::Result<models::Analysis> Recommend(const core::Context& ctx, std::string_view apiKey, std::string_view model,
                                             const models::TrackMetadata& track, std::string_view sourceApp,
                                             double bpmTolerance, std::int64_t count) const;

    // One request in the Responses dialect; the answer as received.
    core::Result<models::Analysis> requestOpenAI(const core::Context& ctx, std::string_view apiKey,
                                                 std::string_view model, const std::string& prompt,
                                                 std::int64_t count) const;

    const std::string& Endpoint() const { return endpoint_; }
    const std::string& OpenAIEndpoint() const { return openAIEndpoint_; }

    // The request bodies, for tests that check them against the providers'
    // published schemas.
    static std::string messagesRequestBody(std::string_view model, const std::string& prompt, std::int64_t count);
    static std::string responsesRequestBody(std::string_view model, const std::string& prompt, std::int64_t count);

private:
    core::Result<models::Analysis> requestMessages(const core::Context& ctx, std::string_view apiKey,
                                                   std::string_view model, const std::string& prompt,
                                                   std::int64_t count, const models::TrackMetadata& track) const;

    std::string endpoint_;
    std::string openAIEndpoint_;
    std::chrono::milliseconds timeout_{45000};
};

}  // namespace ai
