/*
 * Builds change listeners that follow one player window's title. Each Refresh asks the finder for
 * the window, keeps the running watch when both handle and pid match the window it aims at, and
 * otherwise drops the old watch before starting a new one through the watcher. `watching_` and
 * `aimed_` are set and cleared together, so both describe the live watch or both are empty. The
 * Mixxx and rekordbox listeners are this listener with their own finders and the default watcher.
 */
#include "nowplaying/changes_titles.h"

#include <optional>
#include <utility>

#include "nowplaying/mixxx.h"
#include "nowplaying/rekordbox.h"
#include "nowplaying/sources.h"

namespace nowplaying {

namespace {

class TitleListener final : public ChangeListener {
public:
    TitleListener(WindowFinder find, Notify notify, TitleWatcher watch)
        : find_(std::move(find)), notify_(std::move(notify)), watch_(std::move(watch)) {}

    core::Status Refresh(const core::Context&, Look& look) override {
        auto window = find_(look);
        if (!window) {
            watching_.reset();
            aimed_.reset();
            return std::unexpected(window.error());
        }
        // The same window of the same process: nothing to do. A process that
        // ended may leave its window handle to another one, so both count.
        if (watching_ && aimed_ && aimed_->handle == window->handle && aimed_->pid == window->pid) return {};
        // The old watch ends before the new one starts, so a failing watcher leaves nothing
        // watched and the next Refresh tries again.
        watching_.reset();
        aimed_.reset();
        auto watching = watch_(window->handle, window->pid, notify_);
        if (!watching) return core::FailWrap("watch the window title", watching.error());
        watching_ = std::move(*watching);
        aimed_ = std::move(*window);
        return {};
    }

private:
    WindowFinder find_;
    Notify notify_;
    TitleWatcher watch_;
    std::optional<platform::TopWindow> aimed_;
    std::unique_ptr<platform::TitleWatch> watching_;
};

}  // namespace

std::unique_ptr<ChangeListener> listenWindowTitle(WindowFinder find, Notify notify, TitleWatcher watch) {
    return std::make_unique<TitleListener>(std::move(find), std::move(notify), std::move(watch));
}

std::unique_ptr<ChangeListener> listenMixxx(Notify notify) { return listenWindowTitle(mixxxWindow, std::move(notify)); }

std::unique_ptr<ChangeListener> listenRekordbox(Notify notify) {
    return listenWindowTitle(rekordboxWindow, std::move(notify));
}

}  // namespace nowplaying
