#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nowplaying/native.h"
#include "nowplaying/rekordbox.h"
#include "nowplaying/rekordbox_fakes.h"

namespace {

using namespace nowplaying;
using rekordboxfakes::Node;
using rekordboxfakes::Text;

std::string clock(int seconds) {
    std::string s = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + ":" + (s.size() == 1 ? "0" + s : s);
}

std::vector<Node> deckTexts(const std::string& title, int seconds, std::int32_t top) {
    return {Text(title, 10, top, 500, 20), Text(title + " Artist", 10, top + 22, 300, 16),
            Text("124.00", 300, top + 22, 60, 16), Text(clock(seconds), 420, top + 22, 40, 16)};
}

// The watcher's looks and on-demand looks overlap on one Native: each reads
// the window without the lock and then updates the shared deck state. Deck A
// plays throughout, deck B's clock moves now and then, and the window
// disappears from time to time, which resets the state under the same lock.
TEST(RekordboxConcurrency, OverlappingLooksShareTheDeckState) {
    auto system = rekordboxfakes::RunningRekordbox();
    const std::vector<platform::TopWindow> shown = {{0x1234, 7, true, "rekordbox"}};

    std::atomic<int> ticks{0};
    ScopedAccessibleWindowOpener opener([&ticks](std::uintptr_t)
                                            -> std::expected<std::unique_ptr<platform::AccessibleElement>,
                                                             platform::AccessibilityError> {
        const int tick = ticks.fetch_add(1) + 1;
        std::vector<Node> texts = deckTexts("A", tick, 100);
        for (Node& n : deckTexts("B", 30 + tick / 5, 300)) texts.push_back(std::move(n));
        return rekordboxfakes::Tree(rekordboxfakes::Window(std::move(texts))).Open();
    });

    Native native(system, {{"rekordbox", [](Native& n, const core::Context& ctx, Look& look) {
                                return n.currentRekordbox(ctx, look);
                            }}});

    constexpr int kThreads = 4;
    constexpr int kLooks = 150;
    std::atomic<int> tracks{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> finished{0};
    {
        // rekordbox's window comes and goes while the looks run, every ten
        // looks, so that both ways run however the threads are scheduled.
        std::jthread flicker([&](std::stop_token stop) {
            bool hidden = false;
            int last = 0;
            while (!stop.stop_requested()) {
                const int now = finished.load();
                if (now - last < 10) {
                    std::this_thread::yield();
                    continue;
                }
                hidden = !hidden;
                system->SetWindows(hidden ? std::vector<platform::TopWindow>{} : shown);
                last = now;
            }
        });
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLooks; ++i) {
                    core::Result<Track> got;
                    if (t % 2 == 0) {
                        got = native.Current(core::Context());
                    } else {
                        Look look(*system);
                        got = native.currentRekordbox(core::Context(), look);
                    }
                    if (got && (got->Title == "A" || got->Title == "B") && got->Source == "rekordbox") {
                        ++tracks;
                    } else if (got || !got.error().Is(errNoActiveSession)) {
                        ++unexpected;
                    }
                    ++finished;
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(tracks.load(), 0);

    // The state is still whole: after the window went away, the next reading
    // is a first reading again and takes the running deck.
    system->SetWindows({});
    Look gone(*system);
    EXPECT_FALSE(native.currentRekordbox(core::Context(), gone));
    system->SetWindows(shown);
    Look back(*system);
    auto again = native.currentRekordbox(core::Context(), back);
    ASSERT_TRUE(again) << again.error().Text();
}

}  // namespace
