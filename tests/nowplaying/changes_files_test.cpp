// The file sources' listeners on real temporary folders laid out as the DJ
// applications lay them out.

#include "nowplaying/changes_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "nowplaying/fake_system.h"
#include "nowplaying/sources.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// An upper bound for each wait on a notification. A passing wait returns as soon as the count
// rises, so this only lengthens failures.
constexpr std::chrono::milliseconds kHeardWithin = 10s;
// The time given for any unwanted notification to arrive before the test asserts that none came.
constexpr auto kQuiet = 300ms;

struct Heard {
    // The counter is held through a shared_ptr so that the Notify callback keeps its own reference
    // and stays valid even if it fires after Heard is gone.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    nowplaying::Notify Notify() {
        return [c = count] { ++*c; };
    }
    // Polls every 5 ms until the count exceeds `seen`, and returns false once `within` has passed.
    // For example, with seen 2 it returns true on the third notification.
    bool After(int seen, std::chrono::milliseconds within = kHeardWithin) const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (count->load() <= seen) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// Joins each part onto base in order. For example, root with {"Serato", "Library"} gives
// root/Serato/Library, using the platform's separator.
std::string under(const std::string& base, std::initializer_list<const char*> parts) {
    std::string path = base;
    for (const char* p : parts) path = platform::JoinPath(path, p);
    return path;
}

struct Source {
    const char* name;
    std::function<std::unique_ptr<nowplaying::ChangeListener>(nowplaying::Notify)> listen;
    // Points the system at `root` and returns the folder the source reads.
    std::function<std::string(testsupport::FakeSystem&, const std::string& root)> place;
    // File names that, once written in the folder, must each raise a notification.
    std::vector<const char*> heard;
    // File names in the same folder that must not notify, such as shared-memory side files or
    // unrelated neighbours.
    std::vector<const char*> passedOver;
};

// Serato and VirtualDJ are found through LOCALAPPDATA and djay through the music folder, each in
// the subfolder that its source reads.
const Source kSources[] = {
    {"Serato DJ", nowplaying::listenSeratoHistory,
     [](testsupport::FakeSystem& s, const std::string& root) {
         s.SetEnv("LOCALAPPDATA", root);
         return under(root, {"Serato", "Library"});
     },
     {"master.sqlite", "master.sqlite-wal"},
     {"master.sqlite-shm", "root.sqlite"}},
    {"djay Pro", nowplaying::listenDjay,
     [](testsupport::FakeSystem& s, const std::string& root) {
         s.SetMusicFolder(root);
         return under(root, {"djay", "djay Media Library"});
     },
     {"MediaLibrary.db", "MediaLibrary.db-wal"},
     {"MediaLibrary.db-shm", "Artwork.db"}},
    {"VirtualDJ", nowplaying::listenVirtualDJ,
     [](testsupport::FakeSystem& s, const std::string& root) {
         s.SetEnv("LOCALAPPDATA", root);
         return under(root, {"VirtualDJ", "History"});
     },
     {"2026-12-15.m3u", "tracklist.txt"},
     {"settings.xml"}},
};

// The folder exists before the first Refresh, so the watch starts at once. The passed-over files
// are written first, and a quiet period confirms silence. Then each heard file must raise the
// count above its value from just before that write.
TEST(FileListeners, HearTheFilesTheirSourceReads) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.name);
        testsupport::TempDir dir;
        testsupport::FakeSystem system;
        const std::string folder = source.place(system, dir.Path());
        std::filesystem::create_directories(folder);
        Heard heard;
        auto listener = source.listen(heard.Notify());
        nowplaying::Look look(system);
        auto status = listener->Refresh(core::Context(), look);
        ASSERT_TRUE(status) << status.error().Text();
        for (const char* name : source.passedOver) testsupport::WriteFile(platform::JoinPath(folder, name), "x");
        std::this_thread::sleep_for(kQuiet);
        EXPECT_EQ(heard.count->load(), 0);
        for (const char* name : source.heard) {
            const int before = heard.count->load();
            testsupport::WriteFile(platform::JoinPath(folder, name), "x");
            EXPECT_TRUE(heard.After(before)) << name;
        }
        // Refreshing a healthy watch keeps it.
        EXPECT_TRUE(listener->Refresh(core::Context(), look));
    }
}

// kSources[0] is Serato. Its folder is not created, so the first Refresh fails with an error
// naming the missing path.
TEST(FileListeners, MissingFolderIsPolledAndRetriedSparingly) {
    testsupport::TempDir dir;
    testsupport::FakeSystem system;
    const std::string folder = kSources[0].place(system, dir.Path());
    Heard heard;
    auto listener = nowplaying::listenSeratoHistory(heard.Notify());
    nowplaying::Look look(system);
    auto status = listener->Refresh(core::Context(), look);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Text().find(folder), std::string::npos) << status.error().Text();
    // Created now, but the next try is seconds away: this refresh costs
    // nothing and still says why the source is polled.
    std::filesystem::create_directories(folder);
    // The folder now exists, but this refresh still fails because the next retry is not yet due.
    // The error still names the folder.
    status = listener->Refresh(core::Context(), look);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Text().find(folder), std::string::npos) << status.error().Text();
}

TEST(FileListeners, FolderThatAppearsOrReturnsLaterIsWatched) {
    testsupport::TempDir dir;
    const std::string folder = dir.Join("History");
    Heard heard;
    // A retry interval of zero lets every Refresh try the folder again, and the filter accepts
    // every file name.
    auto listener = nowplaying::listenFolder(
        heard.Notify(),
        [&](nowplaying::Look&) -> core::Result<nowplaying::WatchedFolder> {
            return nowplaying::WatchedFolder{folder, [](std::string_view) { return true; }};
        },
        0s);
    testsupport::FakeSystem system;
    nowplaying::Look look(system);
    // The folder does not exist yet, so the watch cannot start.
    ASSERT_FALSE(listener->Refresh(core::Context(), look));
    std::filesystem::create_directory(folder);
    auto status = listener->Refresh(core::Context(), look);
    ASSERT_TRUE(status) << status.error().Text();
    testsupport::WriteFile(platform::JoinPath(folder, "a.m3u"), "x");
    ASSERT_TRUE(heard.After(0));

    // Removed and made again: the old watch is dead, the refresh takes the
    // new folder.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    // The removal itself is heard; let it pass before counting.
    std::this_thread::sleep_for(kQuiet);
    // The old watch learns of its loss a moment later; until then the
    // refresh keeps it.
    bool watchedAgain = false;
    const auto until = std::chrono::steady_clock::now() + kHeardWithin;
    // The loop keeps refreshing until a refresh succeeds and a write is heard within 100 ms,
    // bounded overall by kHeardWithin. Each try writes a new name, such as b0.m3u or b1.m3u.
    for (int n = 0; !watchedAgain && std::chrono::steady_clock::now() < until; ++n) {
        // A failed refresh means the old watch's loss has been seen but the new watch is not up
        // yet, so the loop simply tries again.
        if (!listener->Refresh(core::Context(), look)) continue;
        const int before = heard.count->load();
        testsupport::WriteFile(platform::JoinPath(folder, "b" + std::to_string(n) + ".m3u"), "x");
        watchedAgain = heard.After(before, 100ms);
    }
    EXPECT_TRUE(watchedAgain) << "the folder made again is watched";
}

TEST(FileListeners, UnlocatedFolderSaysWhy) {
    testsupport::FakeSystem system;
    Heard heard;
    auto listener = nowplaying::listenSeratoHistory(heard.Notify());
    nowplaying::Look look(system);
    auto status = listener->Refresh(core::Context(), look);
    ASSERT_FALSE(status);
    // FakeSystem defines no LOCALAPPDATA, so the Serato folder cannot be located and the error
    // says which variable is missing.
    EXPECT_EQ(status.error().Text(), "locate Serato library: %LocalAppData% is not defined");
}

}  // namespace
