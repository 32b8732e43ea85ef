// Watching a real temporary folder: the writes that matter are heard, the
// others are not, and a watch that ends hears nothing more.

#include "platform/folder_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace std::chrono_literals;

// Heard within milliseconds on a healthy machine; far longer only when
// nothing is heard at all.
constexpr auto kHeardWithin = 10s;
// Long enough for a change to have been delivered if it were going to be.
constexpr auto kQuiet = 300ms;

class Changes {
public:
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard lock(mu_);
            ++count_;
            cv_.notify_all();
        };
    }
    // Waits until more than `seen` changes were heard.
    bool HeardAfter(int seen) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kHeardWithin, [&] { return count_ > seen; });
    }
    int Count() {
        std::lock_guard lock(mu_);
        return count_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
};

bool underWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool onlyDatabase(std::string_view name) { return name == "master.sqlite" || name == "master.sqlite-wal"; }

std::filesystem::path at(const testsupport::TempDir& dir, const char* name) {
    return std::filesystem::path(dir.Join(name));
}

struct Action {
    const char* name;
    std::function<void(const testsupport::TempDir&)> prepare;  // before the watch
    std::function<void(const testsupport::TempDir&)> act;
};

const Action kHeard[] = {
    {"file created", [](const auto&) {}, [](const auto& d) { testsupport::WriteFile(d.Join("master.sqlite"), "x"); }},
    {"log appended to", [](const auto& d) { testsupport::WriteFile(d.Join("master.sqlite-wal"), "x"); },
     [](const auto& d) { testsupport::WriteFile(d.Join("master.sqlite-wal"), "xy"); }},
    {"renamed into place", [](const auto& d) { testsupport::WriteFile(d.Join("new.tmp"), "x"); },
     [](const auto& d) { std::filesystem::rename(at(d, "new.tmp"), at(d, "master.sqlite")); }},
    {"removed", [](const auto& d) { testsupport::WriteFile(d.Join("master.sqlite"), "x"); },
     [](const auto& d) { std::filesystem::remove(at(d, "master.sqlite")); }},
};

TEST(FolderChanges, WritesThatMatterAreHeard) {
    for (const Action& action : kHeard) {
        SCOPED_TRACE(action.name);
        testsupport::TempDir dir;
        action.prepare(dir);
        Changes changes;
        auto watch = platform::WatchFolder(dir.Path(), onlyDatabase, changes.Callback());
        ASSERT_TRUE(watch) << watch.error().Text();
        action.act(dir);
        EXPECT_TRUE(changes.HeardAfter(0));
        EXPECT_TRUE((*watch)->Alive());
    }
}

TEST(FolderChanges, OtherFilesAndEndedWatchesAreNotHeard) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.Join("master.sqlite-wal"), "log");
    Changes changes;
    auto watch = platform::WatchFolder(dir.Path(), onlyDatabase, changes.Callback());
    ASSERT_TRUE(watch) << watch.error().Text();
    testsupport::WriteFile(dir.Join("master.sqlite-shm"), "x");
    testsupport::WriteFile(dir.Join("notes.txt"), "x");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(changes.Count(), 0);
    // A reader opens the log for writing and writes nothing, as SQLite does
    // at every look: no change, or each look would call for the next.
    { std::fstream(at(dir, "master.sqlite-wal"), std::ios::in | std::ios::out); }
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(changes.Count(), 0);
    // Still listening after what it passed over.
    testsupport::WriteFile(dir.Join("master.sqlite"), "x");
    ASSERT_TRUE(changes.HeardAfter(0));

    watch->reset();
    const int before = changes.Count();
    testsupport::WriteFile(dir.Join("master.sqlite"), "xy");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(changes.Count(), before);
}

TEST(FolderChanges, MissingFolderIsAnError) {
    testsupport::TempDir dir;
    const std::string missing = dir.Join("Library");
    Changes changes;
    auto watch = platform::WatchFolder(missing, onlyDatabase, changes.Callback());
    ASSERT_FALSE(watch);
    EXPECT_TRUE(watch.error().Text().starts_with("watch " + missing + ": ")) << watch.error().Text();
}

TEST(FolderChanges, RemovedFolderEndsTheWatch) {
    if (underWine()) {
        GTEST_SKIP() << "Wine 8's ReadDirectoryChangesW never ends the pending read when the watched folder is "
                        "removed (Windows ends it with an error), so Wine cannot show the watch ending";
    }
    testsupport::TempDir dir;
    const std::string folder = dir.Join("Library");
    std::filesystem::create_directory(folder);
    Changes changes;
    auto watch = platform::WatchFolder(folder, onlyDatabase, changes.Callback());
    ASSERT_TRUE(watch) << watch.error().Text();
    std::filesystem::remove(folder);
    const auto until = std::chrono::steady_clock::now() + kHeardWithin;
    while ((*watch)->Alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE((*watch)->Alive());
    EXPECT_GE(changes.Count(), 1) << "losing the folder is a change: what it held is gone";
}

}  // namespace
