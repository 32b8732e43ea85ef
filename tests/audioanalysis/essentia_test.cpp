/*
 * Checks how extractorPath and resolveCommand find the extractor. ESSENTIA_EXTRACTOR wins when it
 * resolves; otherwise the standard name is searched on PATH in order, skipping relative entries,
 * folders and, outside Windows, files without the execute bit. On Windows, names without an
 * extension are tried with the PATHEXT extensions. Available follows the search afresh on each
 * call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audioanalysis/analyzer.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

#ifdef _WIN32
// PATH's list separator and the extractor's standard file name differ between Windows and other
// systems.
constexpr const char* kListSeparator = ";";
constexpr const char* kExtractor = "essentia_streaming_extractor_music.exe";
#else
constexpr const char* kListSeparator = ":";
constexpr const char* kExtractor = "essentia_streaming_extractor_music";
#endif

// A program file: executable where the system cares.
std::string program(const testsupport::TempDir& dir, const std::string& name) {
    const std::string path = dir.Join(name);
    testsupport::WriteFile(path, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(std::filesystem::u8path(path), std::filesystem::perms::owner_all);
    return path;
}

class ExtractorSearch : public testing::Test {
protected:
    // Each test starts with no override, an empty folder as the whole PATH and a fixed PATHEXT, so
    // results depend only on what the test creates.
    void SetUp() override {
        env.Set("ESSENTIA_EXTRACTOR", std::nullopt);
        env.Set("PATH", empty.Path());
        env.Set("PATHEXT", ".COM;.EXE;.BAT");
    }
    testsupport::ScopedEnv env;
    testsupport::TempDir empty, first, second;
    audioanalysis::Essentia essentia;
};

TEST_F(ExtractorSearch, NoExtractorAnywhere) {
    EXPECT_EQ(audioanalysis::extractorPath(), "");
    EXPECT_FALSE(essentia.Available());
}

TEST_F(ExtractorSearch, FirstFolderOnThePathWinsAndFoldersDontCount) {
    ASSERT_TRUE(platform::CreateDirectories(first.Join(kExtractor)));  // a folder by that name
    const std::string inSecond = program(second, kExtractor);
    // "relative" is skipped and first holds only a folder of that name, so the program in second
    // must be the result.
    env.Set("PATH", std::string("relative") + kListSeparator + first.Path() + kListSeparator + second.Path());
    EXPECT_EQ(audioanalysis::extractorPath(), inSecond);
    EXPECT_TRUE(essentia.Available());
}

// The custom file has neither the standard name nor a place on PATH, yet it beats the standard
// program that PATH does find.
TEST_F(ExtractorSearch, TheEnvironmentVariableWinsWhenItResolves) {
    const std::string onPath = program(second, kExtractor);
    env.Set("PATH", second.Path());
    const std::string custom = program(first, "my-extractor.exe");
    env.Set("ESSENTIA_EXTRACTOR", custom);
    EXPECT_EQ(audioanalysis::extractorPath(), custom);

    // One that resolves to nothing falls back to the usual names.
    env.Set("ESSENTIA_EXTRACTOR", first.Join("missing"));
    EXPECT_EQ(audioanalysis::extractorPath(), onPath);
}

// The result is not cached: the program written after the first check is found by the second.
TEST_F(ExtractorSearch, InstallingTakesEffectAtTheNextCall) {
    env.Set("PATH", first.Path());
    EXPECT_FALSE(essentia.Available());
    program(first, kExtractor);
    EXPECT_TRUE(essentia.Available());
}

#ifndef _WIN32
// The file has read and write permission but no execute bit, so the search passes over it.
TEST_F(ExtractorSearch, AFileThatCannotRunIsNoCommand) {
    testsupport::WriteFile(first.Join(kExtractor), "data");
    std::filesystem::permissions(std::filesystem::u8path(first.Join(kExtractor)),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    env.Set("PATH", first.Path());
    EXPECT_EQ(audioanalysis::extractorPath(), "");
}
#else
// "tool" resolves to tool.BAT through PATHEXT. With only .EXE listed it resolves to nothing, while
// a name that already carries its extension resolves regardless.
TEST_F(ExtractorSearch, ExtensionsComeFromPathext) {
    const std::string bat = program(first, "tool.BAT");
    env.Set("PATH", first.Path());
    EXPECT_EQ(audioanalysis::resolveCommand("tool"), first.Join("tool.BAT"));
    env.Set("PATHEXT", ".EXE");
    EXPECT_EQ(audioanalysis::resolveCommand("tool"), "");
    EXPECT_EQ(audioanalysis::resolveCommand("tool.BAT"), bat);
}
#endif

}  // namespace
