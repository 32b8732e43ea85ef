/*
 * Builds change listeners that watch a folder. Each source supplies a FolderRule that finds its
 * folder and the file names that matter. FolderListener keeps one platform folder watch on that
 * folder, replacing it when the folder moves or the watch dies. A folder that fails is tried again
 * no sooner than the retry interval after the last attempt, and the stored reason is returned in
 * between.
 */
#include "nowplaying/changes_files.h"

#include <optional>
#include <string_view>
#include <utility>

#include "nowplaying/djay.h"
#include "nowplaying/serato.h"
#include "nowplaying/sources.h"
#include "nowplaying/virtualdj.h"
#include "platform/env.h"

namespace nowplaying {

namespace {

class FolderListener final : public ChangeListener {
public:
    FolderListener(Notify notify, FolderRule rule, core::Clock::duration retry)
        : notify_(std::move(notify)), rule_(std::move(rule)), retry_(retry) {}

    core::Status Refresh(const core::Context&, Look& look) override {
        // The rule is asked anew at each Refresh, so a moved folder is followed at the next look.
        auto where = rule_(look);
        // Dropping the watch and clearing folder_ lets a later success start a new watch at once,
        // instead of waiting out the retry.
        if (!where) {
            watch_.reset();
            folder_.clear();
            return std::unexpected(where.error());
        }
        // Same folder with a live watch means nothing to do, which keeps Refresh cheap. A dead
        // watch falls through with its reason recorded.
        if (watch_ && folder_ == where->folder) {
            if (watch_->Alive()) return {};
            why_ = "the folder " + folder_ + " went away";
        }
        const auto now = core::Clock::now();
        // A retry for the same folder within retry_ of the last attempt returns the stored reason
        // without trying; a different folder is tried at once. With 3 seconds, a failure at t=0 is
        // retried at the first Refresh from t=3s on.
        if (folder_ == where->folder && lastTry_ && now - *lastTry_ < retry_) return core::Fail(why_);
        // A folder that went away and came back is a new folder: the old
        // watch hears nothing of it.
        watch_.reset();
        folder_ = where->folder;
        // The attempt time is recorded before trying, so a failure still starts the wait.
        lastTry_ = now;
        auto watch = platform::WatchFolder(folder_, std::move(where->matters), notify_);
        if (!watch) {
            // Kept so the retry wait above can return this same text.
            why_ = watch.error().Text();
            return core::Fail(why_);
        }
        watch_ = std::move(*watch);
        return {};
    }

private:
    Notify notify_;
    FolderRule rule_;
    core::Clock::duration retry_;
    // Null while no watch runs.
    std::unique_ptr<platform::FolderChanges> watch_;
    std::string folder_;
    // Empty until the first attempt.
    std::optional<core::Clock::time_point> lastTry_;
    std::string why_;
};

// The names a file and SQLite's write-ahead log beside it go by: a commit
// lands in the log first.
platform::FileNameFilter databaseFiles(std::string name) {
    // For "master.sqlite", this accepts "master.sqlite" and "master.sqlite-wal" and no other name.
    return [name = std::move(name)](std::string_view file) { return file == name || file == name + "-wal"; };
}

// The folder and name of a path as the platform's JoinPath builds them.
std::pair<std::string, std::string> splitPath(const std::string& path) {
#ifdef _WIN32
    constexpr std::string_view separators = "\\/";
#else
    constexpr std::string_view separators = "/";
#endif
    const auto at = path.find_last_of(separators);
    // A bare name lies in the current folder: "x.db" gives "." and "x.db".
    if (at == std::string::npos) return {".", path};
    // Splits at the last separator: on Windows, C:\Music\lib.db gives C:\Music and lib.db.
    return {path.substr(0, at), path.substr(at + 1)};
}

}  // namespace

std::unique_ptr<ChangeListener> listenFolder(Notify notify, FolderRule rule, core::Clock::duration retry) {
    return std::make_unique<FolderListener>(std::move(notify), std::move(rule), retry);
}

std::unique_ptr<ChangeListener> listenSeratoHistory(Notify notify) {
    return listenFolder(std::move(notify), [](Look& look) -> core::Result<WatchedFolder> {
        auto folder = seratoLibraryFolder(look);
        // A library folder that cannot be located passes its reason on, and the listener stays
        // unwatched until the rule succeeds.
        if (!folder) return std::unexpected(folder.error());
        return WatchedFolder{std::move(*folder), databaseFiles("master.sqlite")};
    });
}

std::unique_ptr<ChangeListener> listenDjay(Notify notify) {
    return listenFolder(std::move(notify), [](Look& look) -> core::Result<WatchedFolder> {
        // This rule never fails: the folder and name are split from whatever path the library path
        // function returns.
        auto [folder, name] = splitPath(djayMediaLibraryPath(look.Sys()));
        return WatchedFolder{std::move(folder), databaseFiles(std::move(name))};
    });
}

std::unique_ptr<ChangeListener> listenVirtualDJ(Notify notify) {
    // Watches the History folder under VirtualDJ's home folder.
    return listenFolder(std::move(notify), [](Look& look) -> core::Result<WatchedFolder> {
        // A new history playlist, an entry added to one, or the tracklist.
        return WatchedFolder{platform::JoinPath(virtualDJHomeFolder(look.Sys()), "History"),
                             [](std::string_view file) { return file == "tracklist.txt" || file.ends_with(".m3u"); }};
    });
}

}  // namespace nowplaying
