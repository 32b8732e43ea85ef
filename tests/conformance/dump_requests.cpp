// Writes the request bodies the model client really sends into a folder, one
// file per case, for validate.mjs to check against the providers' published
// schemas. The bodies come from the same builders the client calls, so a
// change there shows up in the check without touching this file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ai/tinker.h"
#include "config/store.h"
#include "models/records.h"

namespace {

struct TrackCase {
    std::string_view name;
    models::TrackMetadata track;
    std::string_view sourceApp;
};

models::TrackMetadata fullTrack() {
    models::TrackMetadata t;
    t.Song = "Strobe";
    t.Artist = "deadmau5";
    t.Album = "For Lack of a Better Name";
    t.BPM = 128;
    t.Key = "8A";
    t.Genre = "Progressive House";
    t.Energy = 80;
    t.Other = "Verified by performance history";
    t.Confidence = 100;
    return t;
}

// What a media session often gives: title and artist, nothing else.
models::TrackMetadata sparseTrack() {
    models::TrackMetadata t;
    t.Song = "Untitled Edit";
    t.Artist = "Unknown Artist";
    return t;
}

// Text that must survive JSON escaping: non-ASCII in several scripts, quotes,
// a backslash, markup characters, a tab and a line break.
models::TrackMetadata awkwardTrack() {
    models::TrackMetadata t;
    t.Song = "Café \"Déjà Vu\" <Extended> & Dub";
    t.Artist = "Björk & Sigur Rós";
    t.Album = "Ünïcødé — 東京 \\ Ω 🎧";
    t.BPM = 174.5;
    t.Key = "11B";
    t.Genre = "Drum & Bass";
    t.Energy = 95;
    t.Other = "line one\nline two\t'single' </script>";
    return t;
}

bool writeFile(const std::filesystem::path& path, const std::string& body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
    out.close();
    if (!out) {
        std::fprintf(stderr, "dump_requests: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argc > 0 ? argv[0] : "zevrun_dump_requests");
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "dump_requests: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }

    const std::vector<TrackCase> tracks = {
        {"full", fullTrack(), "Serato DJ Pro"},
        {"sparse", sparseTrack(), ""},
        {"awkward", awkwardTrack(), "rekordbox <6> & \"more\""},
    };
    const std::vector<std::int64_t> counts = {3, 5, 7, 10};
    // The default Tinker id and one with the punctuation fine-tuned ids carry;
    // OpenAI ids of several families.
    const std::vector<std::string_view> messagesModels = {config::kDefaultModel, "meta-llama/Llama-3.3-70B:peft:1"};
    const std::vector<std::string_view> responsesModels = {"gpt-5.5", "gpt-5.4-nano", "gpt-4.1-mini"};

    int written = 0;
    for (const TrackCase& tc : tracks) {
        for (std::int64_t count : counts) {
            // One tolerance per track is enough: it only fills a number into the text.
            std::string prompt = ai::fillPrompt(tc.track, tc.sourceApp, tc.name == "awkward" ? 2.5 : 6.0, count);
            std::string suffix = std::string(tc.name) + "-" + std::to_string(count);
            for (std::size_t i = 0; i < messagesModels.size(); ++i) {
                if (ai::IsOpenAIModel(messagesModels[i])) {
                    std::fprintf(stderr, "dump_requests: %s is not a Tinker id\n", std::string(messagesModels[i]).c_str());
                    return 1;
                }
                auto body = ai::TinkerClient::messagesRequestBody(messagesModels[i], prompt, count);
                if (!writeFile(folder / ("messages-" + suffix + "-m" + std::to_string(i) + ".json"), body)) return 1;
                ++written;
            }
            for (std::size_t i = 0; i < responsesModels.size(); ++i) {
                if (!ai::IsOpenAIModel(responsesModels[i])) {
                    std::fprintf(stderr, "dump_requests: %s is not an OpenAI id\n", std::string(responsesModels[i]).c_str());
                    return 1;
                }
                auto body = ai::TinkerClient::responsesRequestBody(responsesModels[i], prompt, count);
                if (!writeFile(folder / ("responses-" + suffix + "-m" + std::to_string(i) + ".json"), body)) return 1;
                ++written;
            }
        }
    }
    std::printf("dump_requests: wrote %d bodies to %s\n", written, folder.c_str());
    return 0;
}
