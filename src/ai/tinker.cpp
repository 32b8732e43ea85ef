/*
 * Builds a recommendation request for the track that is playing and turns the reply into a checked
 * analysis. Recommend checks the key and the track, fills the prompt with fillPrompt, then sends
 * model IDs that start with "gpt-" to requestOpenAI and all others to requestMessages.
 * requestMessages posts a body from messagesRequestBody that forces the analysis tool through
 * tool_choice. readMessagesReply decodes the reply with the Read overloads and takes the first
 * tool_use block whose input decodes; failing that, it falls back to parseAnalysis over the text
 * blocks. On every path the supplied track replaces the model's current track before
 * validateAnalysis runs.
 */
#include "ai/tinker.h"

#include <charconv>
#include <initializer_list>

#include "ai/salvage.h"
#include "config/addresses.h"
#include "core/unicode.h"
#include "platform/http.h"

namespace ai {

using core::json::Value;

namespace {

constexpr std::string_view kMessagesSystem =
    "You are an expert DJ and music-metadata analyst. Always finish by calling the required result tool.";

// The prompt, with printf-style placeholders filled by fillPrompt.
constexpr std::string_view kPromptTemplate =
    "The currently playing track was verified through the Windows system media session, not inferred from an "
    "image.\n\n"
    "Current track:\n"
    "- Song: %s\n"
    "- Artist: %s\n"
    "- Album: %s\n"
    "- BPM: %.2f\n"
    "- Key: %s\n"
    "- Genre: %s\n"
    "- Energy: %d/100\n"
    "- Audio/source notes: %s\n"
    "- Source application: %s\n\n"
    "Recommend exactly %d real songs for the next DJ mix. Never recommend the current track. Prioritize similar BPM "
    "(normally within +/- %.0f BPM unless half/double time is appropriate), compatible Camelot key, related genre "
    "and mood, suitable energy progression, phrasing, and overall set flow. Do not invent facts about the current "
    "track when a field is empty or zero.\n\n"
    "Submit playbackDetected=true, playbackEvidence=\"Windows system media session reports Playing\", the supplied "
    "current track, and exactly %d ranked recommendations through the required tool.";

// A schema with a single "type" member, such as {"type":"string"}.
Value typed(std::string_view type) { return Value{{"type", type}}; }

// Every listed property becomes required, and the required list keeps the order in which the
// properties are listed.
Value objectSchema(std::initializer_list<std::pair<std::string_view, std::string_view>> properties) {
    Value props = Value::object();
    Value required = Value::array();
    for (const auto& [name, type] : properties) {
        props[std::string(name)] = typed(type);
        required.push_back(name);
    }
    Value schema = Value::object();
    schema["type"] = "object";
    schema["properties"] = std::move(props);
    schema["required"] = std::move(required);
    return schema;
}

// Fixed-point with `decimals` digits, the same in every locale: the desktop
// shell sets the process locale from the environment, where printf would
// write "128,00".
std::string fixedReal(double v, int decimals) {
    // The largest double written in fixed notation has 309 integer digits, so 400 bytes leave room
    // for the sign, the point and the small decimal counts used here.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    // On failure the value is left out entirely, so the prompt never gets a partly written number.
    if (result.ec != std::errc()) return {};
    return std::string(buffer, result.ptr);
}

// The provider's own "error" object: its message, or nothing.
struct ProviderError {
    std::string Message;
};

// Reads only the "message" member of the provider's error object.
core::Status Read(const Value& v, ProviderError& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {core::json::Bind("message", out.Message)});
}

// One entry of the reply's content: text blocks carry Text, and tool_use blocks carry Name and
// Input, which is what readMessagesReply checks.
struct ContentBlock {
    std::string Type;
    std::string Text;
    std::string Name;
    // Points into the parsed reply, which outlives the blocks: the input is
    // read where it lies instead of being copied.
    const Value* Input = nullptr;
};

// "input" is kept as a pointer through a custom field instead of being decoded, so an analysis is
// decoded later only for the block that names the tool. Input stays null when no input was bound,
// and readMessagesReply skips such blocks.
core::Status Read(const Value& v, ContentBlock& out, std::string_view path) {
    return core::json::DecodeObject(
        v, path,
        {core::json::Bind("type", out.Type), core::json::Bind("text", out.Text), core::json::Bind("name", out.Name),
         core::json::Field{"input", [&out](const Value& input, std::string_view) -> core::Status {
                               out.Input = &input;
                               return {};
                           }}});
}

struct MessagesResponse {
    std::vector<ContentBlock> Content;
    std::optional<ProviderError> Error;
};

// Error is set only from inside this callback. A failure while reading the error object fails the
// decode of the whole reply.
core::Status Read(const Value& v, MessagesResponse& out, std::string_view path) {
    return core::json::DecodeObject(
        v, path,
        {core::json::Bind("content", out.Content),
         core::json::Field{"error", [&out](const Value& e, std::string_view p) -> core::Status {
                               ProviderError error;
                               auto read = Read(e, error, p);
                               if (!read) return read;
                               out.Error = std::move(error);
                               return {};
                           }}});
}

}  // namespace

// The test ignores case and surrounding white space: " GPT-4o" counts as an OpenAI model, while
// "gpt4" does not.
bool IsOpenAIModel(std::string_view modelID) {
    return core::unicode::ToLower(core::unicode::TrimSpace(modelID)).starts_with("gpt-");
}

// The schema allows anywhere from 0 to count recommendations. The exact count is asked for only in
// the description and the prompt.
Tool analysisTool(std::int64_t count) {
    Tool tool;
    tool.Name = std::string(kToolName);
    tool.Description =
        "Report whether active playback is confirmed. Return no recommendations when false; otherwise submit "
        "current-track metadata and exactly " +
        std::to_string(count) + " ranked recommendations.";

    Value recommendations = Value::object();
    recommendations["type"] = "array";
    // A lower bound of 0 lets a reply with playbackDetected false and no recommendations match the
    // schema.
    recommendations["minItems"] = 0;
    recommendations["maxItems"] = count;
    recommendations["items"] =
        objectSchema({{"song", "string"}, {"artist", "string"}, {"album", "string"}, {"bpm", "number"},
                      {"key", "string"}, {"genre", "string"}, {"energy", "integer"},
                      {"compatibilityScore", "integer"}, {"explanation", "string"}});

    Value properties = Value::object();
    properties["playbackDetected"] = typed("boolean");
    properties["playbackEvidence"] = typed("string");
    properties["currentTrack"] =
        objectSchema({{"song", "string"}, {"artist", "string"}, {"album", "string"}, {"bpm", "number"},
                      {"key", "string"}, {"genre", "string"}, {"energy", "integer"}, {"other", "string"},
                      {"confidence", "integer"}});
    properties["recommendations"] = std::move(recommendations);

    tool.InputSchema = Value::object();
    tool.InputSchema["type"] = "object";
    tool.InputSchema["properties"] = std::move(properties);
    tool.InputSchema["required"] = Value::array({"playbackDetected", "playbackEvidence", "currentTrack", "recommendations"});
    return tool;
}

// Makes a recursive copy in which every object whose "type" is "object" gets additionalProperties
// false. Any additionalProperties already present is overwritten.
Value strictObjectSchema(const Value& schema) {
    Value out = Value::object();
    for (const auto& [key, member] : schema.items()) {
        // Only object members are recursed into. This is how the "items" schema of recommendations
        // is reached, while arrays such as "required" are copied whole.
        out[key] = member.is_object() ? strictObjectSchema(member) : member;
    }
    auto type = out.find("type");
    if (type != out.end() && type->is_string() && type->get_ref<const std::string&>() == "object") {
        out["additionalProperties"] = false;
    }
    return out;
}

// The template holds twelve placeholders, which are matched by position to cases 0 through 11. Any
// "%" in the template uses up the next slot, and a slot past the twelfth inserts nothing.
std::string fillPrompt(const models::TrackMetadata& track, std::string_view sourceApp, double bpmTolerance,
                       std::int64_t count) {
    // Filled piece by piece rather than with one printf, so that texts of any
    // length and content go in as they are.
    std::string out;
    // The extra 512 bytes are only an estimate; longer values still fit, because the string grows
    // as needed.
    out.reserve(kPromptTemplate.size() + 512);
    std::size_t argument = 0;
    std::string_view rest = kPromptTemplate;
    while (true) {
        auto percent = rest.find('%');
        // When no "%" is left, percent is npos, so substr takes all the remaining text before the
        // loop stops.
        out.append(rest.substr(0, percent));
        if (percent == std::string_view::npos) break;
        rest.remove_prefix(percent);
        // "%.2f" and "%.0f" are four bytes long, and "%s" and "%d" are two. For example, "BPM:
        // %.2f" with BPM 128 becomes "BPM: 128.00".
        std::string_view verb = rest.starts_with("%.2f") || rest.starts_with("%.0f") ? rest.substr(0, 4) : rest.substr(0, 2);
        rest.remove_prefix(verb.size());
        // The argument counter advances once per placeholder, whatever kind of placeholder it is.
        switch (argument++) {
        case 0: out += track.Song; break;
        case 1: out += track.Artist; break;
        case 2: out += track.Album; break;
        case 3: out += fixedReal(track.BPM, 2); break;
        case 4: out += track.Key; break;
        case 5: out += track.Genre; break;
        case 6: out += std::to_string(track.Energy); break;
        case 7: out += track.Other; break;
        case 8: out += sourceApp; break;
        case 9: out += std::to_string(count); break;
        // Zero decimals round the tolerance: 7.6 is written as "8".
        case 10: out += fixedReal(bpmTolerance, 0); break;
        case 11: out += std::to_string(count); break;
        }
    }
    return out;
}

std::string TinkerClient::messagesRequestBody(std::string_view model, const std::string& prompt, std::int64_t count) {
    Tool tool = analysisTool(count);
    core::json::Writer w;
    w.BeginObject();
    w.Member("model", model);
    // Sends the request with a 3000-token cap and a low temperature of 0.1.
    w.Member("max_tokens", 3000);
    w.Member("temperature", 0.1);
    w.Member("system", kMessagesSystem);
    w.Key("thinking");
    w.BeginObject();
    w.Member("type", "disabled");
    w.EndObject();
    w.Key("tools");
    w.BeginArray();
    w.BeginObject();
    w.Member("name", tool.Name);
    w.Member("description", tool.Description);
    w.Key("input_schema");
    // The input schema is written as a ready value.
    w.Raw(tool.InputSchema);
    w.EndObject();
    w.EndArray();
    // Names the analysis tool so the model must answer through it rather than choosing a tool
    // itself.
    w.Key("tool_choice");
    w.BeginObject();
    w.Member("type", "tool");
    w.Member("name", tool.Name);
    w.EndObject();
    w.Key("messages");
    writeUserMessage(w, "text", prompt);
    w.EndObject();
    // Only NaN or infinity can fail to encode, and the body holds neither.
    return std::move(w).Finish().value_or("");
}

// Writes the messages array holding one user message with a single content item of the given type.
// The "text" member is omitted when the prompt is empty.
void writeUserMessage(core::json::Writer& w, std::string_view contentType, const std::string& prompt) {
    w.BeginArray();
    w.BeginObject();
    w.Member("role", "user");
    w.Key("content");
    w.BeginArray();
    w.BeginObject();
    w.Member("type", contentType);
    if (!prompt.empty()) w.Member("text", prompt);
    w.EndObject();
    w.EndArray();
    w.EndObject();
    w.EndArray();
}

// An empty endpoint falls back to the configured Messages URL, while the OpenAI endpoint is kept
// exactly as given, even when it is empty.
TinkerClient::TinkerClient(std::string endpoint, std::string openAIEndpoint)
    : endpoint_(endpoint.empty() ? config::TinkerMessagesURL() : std::move(endpoint)),
      openAIEndpoint_(std::move(openAIEndpoint)) {}

core::Result<models::Analysis> TinkerClient::Recommend(const core::Context& ctx, std::string_view apiKey,
                                                       std::string_view model, const models::TrackMetadata& track,
                                                       std::string_view sourceApp, double bpmTolerance,
                                                       std::int64_t count) const {
    using core::unicode::TrimSpace;
    bool openAI = IsOpenAIModel(model);
    // Both checks run before any request is sent. Only the error wording depends on the provider.
    if (TrimSpace(apiKey).empty()) {
        return core::Fail(openAI ? "OpenAI API key is not configured" : "Tinker API key is not configured");
    }
    // Only song and artist are required; every other field may be empty or zero.
    if (TrimSpace(track.Song).empty() || TrimSpace(track.Artist).empty()) {
        return core::Fail("current track metadata is incomplete");
    }
    std::string prompt = fillPrompt(track, sourceApp, bpmTolerance, count);
    if (openAI) {
        auto analysis = requestOpenAI(ctx, apiKey, model, prompt, count);
        if (!analysis) return analysis;
        // The model's own reading of the current track is discarded in favour of the supplied
        // track.
        analysis->CurrentTrack = track;
        return validateAnalysis(count, std::move(*analysis));
    }
    // On this path readMessagesReply sets the track itself.
    return requestMessages(ctx, apiKey, model, prompt, count, track);
}

core::Result<models::Analysis> TinkerClient::requestMessages(const core::Context& ctx, std::string_view apiKey,
                                                             std::string_view model, const std::string& prompt,
                                                             std::int64_t count,
                                                             const models::TrackMetadata& track) const {
    // A request that cannot even be formed is reported by itself, not as a
    // failed exchange.
    if (auto ok = config::CheckEndpoint(endpoint_); !ok) return std::unexpected(ok.error());
    platform::http::Request request;
    request.method = "POST";
    request.url = endpoint_;
    request.headers = {{"x-api-key", std::string(apiKey)},
                       {"anthropic-version", "2023-06-01"},
                       {"content-type", "application/json"}};
    request.body = messagesRequestBody(model, prompt, count);
    // maxBodyBytes caps how large a reply the transport will accept.
    request.timeout = timeout_;
    request.maxBodyBytes = kMaxReplyBytes;

    auto response = platform::http::Do(ctx, request);
    // Only transport failures end here. A reply with an HTTP error status still comes back as a
    // response and is judged by readMessagesReply.
    if (!response) return core::FailWrap("Tinker recommendation request", response.error());
    return readMessagesReply(response->status, response->statusLine, response->body, count, track, ctx);
}

core::Result<models::Analysis> readMessagesReply(int status, const std::string& statusLine,
                                                 std::string_view body, std::int64_t count,
                                                 const models::TrackMetadata& track, const core::Context& ctx) {
    // The body is parsed before the status is checked, so a non-JSON body on an error status is
    // reported as a decode failure, not with the status line.
    auto parsed = core::json::Parse(body, ctx);
    if (!parsed) return core::FailWrap("decode Tinker response", parsed.error());
    MessagesResponse decoded;
    if (auto read = Read(*parsed, decoded, ""); !read) return core::FailWrap("decode Tinker response", read.error());
    bool success = status >= 200 && status <= 299;
    // A non-empty provider message takes precedence, even when the status is 2xx.
    if (decoded.Error && !decoded.Error->Message.empty()) return core::Fail(decoded.Error->Message);
    // An error object without a message says nothing; the status line does.
    if (!success || decoded.Error) return core::Fail("Tinker returned " + statusLine);

    std::string collected;
    // Text is gathered only from blocks that come before the first tool block that decodes; once
    // that block returns, later blocks are never read.
    for (const ContentBlock& block : decoded.Content) {
        if (block.Type == "tool_use" && block.Name == kToolName && block.Input) {
            models::Analysis analysis;
            // A tool input that fails to decode is passed over silently, and the search goes on to
            // later blocks and then to the salvage step.
            if (!Read(*block.Input, analysis, "")) continue;
            analysis.CurrentTrack = track;
            return validateAnalysis(count, std::move(analysis));
        }
        if (block.Type == "text") collected += block.Text;
    }
    // When there are no text blocks, collected is empty and parseAnalysis fails. Its message is
    // then wrapped under "decode recommendations".
    auto salvaged = parseAnalysis(collected);
    if (!salvaged) return core::FailWrap("decode recommendations", salvaged.error());
    salvaged->CurrentTrack = track;
    return validateAnalysis(count, std::move(*salvaged));
}

}  // namespace ai
