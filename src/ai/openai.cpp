/*
 * Asks the OpenAI Responses API for a DJ analysis and turns its reply into models::Analysis.
 * requestOpenAI checks the key and endpoint, posts the body from responsesRequestBody, and passes
 * status, status line and body to readResponsesReply. That reply is read through the Read
 * overloads, which bind JSON members onto the small structs below. An error object or a non-2xx
 * status fails first; then the first call of the analysis tool is decoded strictly, and only
 * without one is the joined output text handed to parseAnalysis.
 */
#include "ai/salvage.h"
#include "ai/tinker.h"
#include "config/addresses.h"
#include "core/unicode.h"
#include "platform/http.h"

namespace ai {

using core::json::Bind;
using core::json::Value;

namespace {

constexpr std::string_view kInstructions =
    "You are an expert DJ and music-metadata analyst. Return the result by calling submit_dj_analysis.";

struct OutputPart {
    std::string Type;
    std::string Text;
};

struct OutputItem {
    std::string Type;
    std::string Name;
    std::string Arguments;
    std::vector<OutputPart> Content;
};

struct ErrorObject {
    std::string Message;
};

struct ResponsesReply {
    std::vector<OutputItem> Output;
    std::optional<ErrorObject> Error;
};

core::Status Read(const Value& v, OutputPart& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {Bind("type", out.Type), Bind("text", out.Text)});
}

core::Status Read(const Value& v, OutputItem& out, std::string_view path) {
    return core::json::DecodeObject(v, path,
                                    {Bind("type", out.Type), Bind("name", out.Name), Bind("arguments", out.Arguments),
                                     Bind("content", out.Content)});
}

core::Status Read(const Value& v, ErrorObject& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {Bind("message", out.Message)});
}

// error is a custom field so that Error is set only once the error object has read; when the
// member is absent, Error stays empty, which readResponsesReply takes as no error.
core::Status Read(const Value& v, ResponsesReply& out, std::string_view path) {
    return core::json::DecodeObject(
        v, path,
        {Bind("output", out.Output), core::json::Field{"error", [&out](const Value& e, std::string_view p) {
                                         ErrorObject error;
                                         auto read = Read(e, error, p);
                                         if (read) out.Error = std::move(error);
                                         return read;
                                     }}});
}

}  // namespace

std::string TinkerClient::responsesRequestBody(std::string_view model, const std::string& prompt,
                                               std::int64_t count) {
    // The tool's schema is sent through strictObjectSchema with strict set, and tool_choice names
    // the same tool, so the model is asked to answer by calling it rather than in text.
    Tool tool = analysisTool(count);
    core::json::Writer w;
    w.BeginObject();
    w.Member("model", model);
    w.Member("instructions", kInstructions);
    w.Key("input");
    writeUserMessage(w, "input_text", prompt);
    w.Key("tools");
    w.BeginArray();
    w.BeginObject();
    w.Member("type", "function");
    w.Member("name", tool.Name);
    w.Member("description", tool.Description);
    w.Key("parameters");
    w.Raw(strictObjectSchema(tool.InputSchema));
    w.Member("strict", true);
    w.EndObject();
    w.EndArray();
    w.Key("tool_choice");
    w.BeginObject();
    w.Member("type", "function");
    w.Member("name", tool.Name);
    w.EndObject();
    w.Member("max_output_tokens", 3000);
    w.EndObject();
    return std::move(w).Finish().value_or("");
}

core::Result<models::Analysis> TinkerClient::requestOpenAI(const core::Context& ctx, std::string_view apiKey,
                                                           std::string_view model, const std::string& prompt,
                                                           std::int64_t count) const {
    // A key of only white space counts as missing and fails before any network call.
    if (core::unicode::TrimSpace(apiKey).empty()) return core::Fail("OpenAI API key is not configured");
    // A configured endpoint replaces the default; either one must pass CheckEndpoint.
    std::string url = openAIEndpoint_.empty() ? config::OpenAIResponsesURL() : openAIEndpoint_;
    if (auto ok = config::CheckEndpoint(url); !ok) return std::unexpected(ok.error());

    platform::http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + std::string(apiKey)}, {"Content-Type", "application/json"}};
    request.body = responsesRequestBody(model, prompt, count);
    request.timeout = timeout_;
    // The reply body is capped at kMaxReplyBytes.
    request.maxBodyBytes = kMaxReplyBytes;

    auto response = platform::http::Do(ctx, request);
    // Only a failed exchange stops here; an HTTP error status still goes on to readResponsesReply,
    // whose body may say why.
    if (!response) return core::FailWrap("OpenAI request", response.error());
    return readResponsesReply(response->status, response->statusLine, response->body, ctx);
}

core::Result<models::Analysis> readResponsesReply(int status, const std::string& statusLine,
                                                  std::string_view body, const core::Context& ctx) {
    ResponsesReply reply;
    if (auto read = core::json::Decode(body, reply, ctx); !read) {
        return core::FailWrap("decode OpenAI response", read.error());
    }
    // A message in the error object wins over the status: a 429 whose error has a message fails
    // with that message, while a 500 with no error object fails with "OpenAI returned " and the
    // status line.
    if (reply.Error && !reply.Error->Message.empty()) return core::Fail(reply.Error->Message);
    // An error object without a message says nothing; the status line does.
    if (status < 200 || status > 299 || reply.Error) return core::Fail("OpenAI returned " + statusLine);

    std::string collected;
    for (const OutputItem& item : reply.Output) {
        // The first call of the analysis tool with arguments settles the result at once: a decode
        // failure there is final, and the items after it are not read.
        if (item.Type == "function_call" && item.Name == kToolName && !item.Arguments.empty()) {
            models::Analysis analysis;
            if (auto read = core::json::Decode(item.Arguments, analysis); !read) {
                return core::FailWrap("decode OpenAI structured result", read.error());
            }
            return analysis;
        }
        for (const OutputPart& part : item.Content) {
            // Text parts of the items before any such call are joined with nothing between them.
            if (part.Type == "output_text") collected += part.Text;
        }
    }
    // With no tool call the joined text is searched for an analysis object; empty text fails
    // there, with parseAnalysis's message wrapped.
    auto salvaged = parseAnalysis(collected);
    if (!salvaged) return core::FailWrap("OpenAI did not return the requested analysis", salvaged.error());
    return salvaged;
}

}  // namespace ai
