/*
 * Drives Essentia::Analyze with a shell-script extractor, installed through ESSENTIA_EXTRACTOR,
 * and with a recorder that writes a fixed 400-byte WAV, so that each path through a run can be
 * tested. Analyze records into a working folder under TMPDIR and runs the script with the sample
 * path and the output path. It then reads features from the JSON the script writes to its second
 * argument. The script's exit status, signal, output or missing file decides the error. TMPDIR
 * points at a folder of the test's own, so leftovers() shows any working folder that was not
 * removed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "audioanalysis/analyzer.h"
#include "audioanalysis/wav.h"
#include "platform/files.h"
#include "support/process_gone_linux.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Analyze with stand-in extractors (shell scripts) and a stand-in recording,
// so that every way through the run can be shown without a sound server.
class EssentiaRun : public testing::Test {
protected:
    // The tests that never call standIn rely on ESSENTIA_EXTRACTOR being unset here.
    void SetUp() override {
        // Working folders land here, so a test sees any left behind.
        env.Set("TMPDIR", tmp.Path());
        env.Set("ESSENTIA_EXTRACTOR", std::nullopt);
        // The stand-ins' tools, but no extractor under its standard names.
        env.Set("PATH", empty.Path() + ":/usr/bin:/bin");
        // Scripts report what they saw to this file. It sits in its own folder outside TMPDIR, so
        // it never counts as a leftover.
        env.Set("STAND_IN_LOG", log);
    }

    // Installs a stand-in extractor whose body is `script`.
    void standIn(const std::string& script) {
        // Each call rewrites the same file, so a case loop replaces the previous script.
        const std::string path = tools.Join("extractor");
        testsupport::WriteFile(path, "#!/bin/sh\n" + script + "\n");
        // owner_all sets the execute bit, so the file can be run as a program.
        fs::permissions(path, fs::perms::owner_all);
        env.Set("ESSENTIA_EXTRACTOR", path);
    }

    // Lists only direct entries of TMPDIR; an empty list means Analyze removed its working folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.Path())) names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before log and env, because log is built from logs during member initialisation.
    testsupport::TempDir tmp, tools, empty, logs;
    std::string log = logs.Join("stand-in.log");
    testsupport::ScopedEnv env;
    int recordings = 0;
    // The recorder counts its calls and writes 400 bytes of 0x01 in the capture format to the path
    // that Analyze passes in.
    audioanalysis::Essentia essentia{[this](const core::Context&, const std::string& wav) {
        ++recordings;
        return audioanalysis::writePCM16WAV(wav, audioanalysis::kCaptureFormat, std::string(400, '\x01'));
    }};
};

TEST_F(EssentiaRun, WhatTheExtractorDoesDecidesTheOutcome) {
    struct Case {
        const char* name;
        std::string script;
        std::string error;  // exact text, or a prefix ending in ": "
        audioanalysis::Features features;
    };
    // The first case expects key and scale from key_edma, not key_krumhansl, and ignores the other
    // members. The error cases show stderr and stdout in the order they were printed, in brackets
    // after the exit status or signal.
    const Case cases[] = {
        {"all four members among others",
         R"sh(printf '%s' '{"rhythm":{"bpm":120.5,"onset_rate":3},"tonal":{"key_edma":{"key":"A","scale":"minor","strength":0.8},"key_krumhansl":{"key":"C"}},"lowlevel":{"average_loudness":0.91}}' > "$2")sh",
         "",
         {120.5, "A", "minor", 0.91}},
        {"no tonal member", R"sh(printf '%s' '{"rhythm":{"bpm":128},"lowlevel":{"average_loudness":0.5}}' > "$2")sh", "",
         {128, "", "", 0.5}},
        {"complaint and exit status 1", "echo 'cannot decode input' >&2; echo 'giving up'; exit 1",
         "run Essentia: exit status 1 (cannot decode input\ngiving up\n)", {}},
        {"killed by a signal", "echo dying; kill -9 $$", "run Essentia: signal: killed (dying\n)", {}},
        {"bpm as a text", R"sh(printf '%s' '{"rhythm":{"bpm":"120"}}' > "$2")sh", "decode Essentia output: ", {}},
        {"not an object", R"sh(printf '%s' '[1,2]' > "$2")sh", "decode Essentia output: ", {}},
        {"not JSON", R"sh(printf '%s' 'bpm=120' > "$2")sh", "decode Essentia output: ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standIn(c.script);
        auto features = essentia.Analyze(core::Context());
        if (c.error.empty()) {
            ASSERT_TRUE(features) << features.error().Text();
            EXPECT_EQ(*features, c.features);
        } else {
            ASSERT_FALSE(features);
            const std::string& text = features.error().Text();
            // A trailing ": " picks a prefix match, where rfind at position 0 returning 0 means
            // the text starts with it.
            if (c.error.ends_with(": ")) {
                EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
            } else {
                EXPECT_EQ(text, c.error);
            }
        }
        // The check runs after every case, success or failure, so each way out must remove the
        // working folder.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The script exits 0 without writing any output, so reading the output fails with errNotExist and
// the message names the file.
TEST_F(EssentiaRun, AMissingOutputFileIsTheFileSystemsError) {
    standIn("exit 0");
    auto features = essentia.Analyze(core::Context());
    ASSERT_FALSE(features);
    EXPECT_TRUE(features.error().Is(platform::errNotExist));
    EXPECT_NE(features.error().Text().find("features.json"), std::string::npos) << features.error().Text();
}

TEST_F(EssentiaRun, TheExtractorGetsTheTwoPathsInAPrivateFolder) {
    // Logs the argument count, both paths, the folder's octal mode and the WAV's size, one per
    // line, then writes an empty object.
    standIn(R"sh(d=$(dirname "$1")
printf '%s\n' "$#" "$1" "$2" "$(stat -c %a "$d")" "$(wc -c < "$1")" > "$STAND_IN_LOG"
printf '{}' > "$2")sh");
    auto features = essentia.Analyze(core::Context());
    ASSERT_TRUE(features) << features.error().Text();
    EXPECT_EQ(*features, audioanalysis::Features{});

    std::istringstream lines(testsupport::ReadFile(log).value_or(""));
    std::string count, sample, output, mode, size;
    std::getline(lines, count);
    std::getline(lines, sample);
    std::getline(lines, output);
    std::getline(lines, mode);
    std::getline(lines, size);
    EXPECT_EQ(count, "2");
    const fs::path folder = fs::path(sample).parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(tmp.Path()));
    // The working folder is a zevrun-audio- prefixed folder directly under TMPDIR.
    EXPECT_EQ(folder.filename().string().rfind("zevrun-audio-", 0), 0u) << sample;
    EXPECT_EQ(fs::path(sample).filename(), "sample.wav");
    EXPECT_EQ(fs::path(output), folder / "features.json");
    // Mode 700 gives access to the owner only.
    EXPECT_EQ(mode, "700");
    // 444 is the 44-byte header plus the 400 bytes the recorder wrote.
    EXPECT_EQ(size, "444");  // the header and the recording
    // The folder is gone once Analyze returns, even after a successful run.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(EssentiaRun, AnExtractorThatNeverEndsIsKilledWithItsChildrenAtTheLimit) {
    // A background sleep logs its pid and a foreground sleep keeps the script running past the
    // 1-second timeout. The pid check shows that the kill reaches the script's child as well as
    // the script.
    standIn(R"sh(sleep 1000 & echo $! > "$STAND_IN_LOG"; echo working; sleep 1000)sh");
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 1s);
    const auto start = std::chrono::steady_clock::now();
    auto features = essentia.Analyze(ctx);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ASSERT_FALSE(features);
    EXPECT_TRUE(features.error().Is(core::errDeadlineExceeded));
    // The error text still carries what the script printed before it was killed.
    EXPECT_EQ(features.error().Text(), "run Essentia: context deadline exceeded (working\n)");
    auto pid = testsupport::ReadFile(log);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(testsupport::ProcessEnds(pid->substr(0, pid->find('\n')))) << "the extractor's child still runs";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// When the recorder fails, its error is wrapped with a "capture system audio: " prefix but still
// matches the cause. The script never runs, so its log file never appears.
TEST_F(EssentiaRun, AFailedRecordingStopsBeforeTheExtractor) {
    standIn(R"sh(echo ran > "$STAND_IN_LOG")sh");
    const core::Error cause = core::Error::New("no system audio samples were captured");
    audioanalysis::Essentia failing{[&](const core::Context&, const std::string&) -> core::Status {
        return core::Fail(cause);
    }};
    auto features = failing.Analyze(core::Context());
    ASSERT_FALSE(features);
    EXPECT_EQ(features.error().Text(), "capture system audio: no system audio samples were captured");
    EXPECT_TRUE(features.error().Is(cause));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(EssentiaRun, WithoutAnExtractorNothingIsRecorded) {
    auto features = essentia.Analyze(core::Context());
    ASSERT_FALSE(features);
    EXPECT_EQ(features.error().Text(), "Essentia extractor is not installed");
    // The extractor is looked up before recording, so a missing extractor means the recorder is
    // never called.
    EXPECT_EQ(recordings, 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(EssentiaRun, AMatchOnlyInTheCurrentFolderDoesNotCount) {
    const std::string inHere = tools.Join("essentia_streaming_extractor_music");
    testsupport::WriteFile(inHere, "#!/bin/sh\nexit 0\n");
    fs::permissions(inHere, fs::perms::owner_all);
    const fs::path previous = fs::current_path();
    fs::current_path(tools.Path());
    // PATH holds ".", a real folder and empty entries. Neither those entries nor the bare name in
    // ESSENTIA_EXTRACTOR may resolve to the file in the current folder.
    env.Set("PATH", ".:" + empty.Path() + "::");
    env.Set("ESSENTIA_EXTRACTOR", "essentia_streaming_extractor_music");
    EXPECT_EQ(audioanalysis::extractorPath(), "");
    EXPECT_FALSE(essentia.Available());
    // The working directory is restored after EXPECT checks, which do not return early, so later
    // tests start in the original folder.
    fs::current_path(previous);
}

}  // namespace
