/*
 * Drives the compact window manager through the fake desktop, one behaviour per test: following
 * the normal rectangle, turning a minimised window into the 82 x 82 button, keeping the button's
 * look, dragging it, restoring and stopping. The monitor runs on its own thread, so each test
 * steps the fake (minimise, move, cursor, mouse button) and then waits on the fake's call records
 * instead of sleeping for a fixed time. The fixture's helpers read a counter first and then wait
 * for it to grow, so they only count work done after they were called.
 */
#include "windowmode/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "windowmode/fake_window_system.h"

namespace {

using namespace std::chrono_literals;
using windowmode::Bounds;
using windowmode::Point;
using windowmode::Rect;
using windowmode::Styles;
using windowmode::testing::Eventually;
using windowmode::testing::FakeWindowSystem;
using windowmode::testing::Told;

// These equal the fake's starting styles and rectangle, so a restore can be checked against what
// the window had before any minimise.
const Styles kNormalStyles{0x16CF0000, 0x40100};
const Rect kNormal{300, 200, 719, 738};

class ManagerTest : public ::testing::Test {
protected:
    // Short ticks keep the tests quick; the behaviour does not depend on them.
    std::shared_ptr<FakeWindowSystem> desktop = std::make_shared<FakeWindowSystem>();
    // Declared before the manager so that it is destroyed after it: the callback handed to Start
    // captures this object, and members are destroyed in reverse order.
    Told told;
    // Built from the desktop the tests drive but not started, so each test picks its callback and
    // the moment monitoring begins.
    std::unique_ptr<windowmode::Manager> manager = windowmode::NewManager(desktop, {5ms, 5ms, 1ms});

    // Until the monitor has looked at the window `n` more times.
    void waitChecks(int n = 3) {
        // The count is read before the wait, so checks made before the call do not count towards
        // n.
        const int from = desktop->MinimisedChecks();
        ASSERT_TRUE(Eventually([&] { return desktop->MinimisedChecks() >= from + n; }));
    }
    // Until the monitor has kept the button's look `n` more times.
    void waitEnsures(int n = 3) {
        const int from = desktop->Ensures();
        ASSERT_TRUE(Eventually([&] { return desktop->Ensures() >= from + n; }));
    }
    // The button counts as made once ShowCompact has been called one more time; in the fake, that
    // call is what un-minimises the window and sizes it 82 x 82.
    void minimiseAndWaitForButton() {
        const std::size_t before = desktop->CompactShows().size();
        desktop->Minimise();
        ASSERT_TRUE(Eventually([&] { return desktop->CompactShows().size() == before + 1; }));
    }
    // Until a drag loop has polled the mouse button `n` more times.
    void waitButtonChecks(int n = 3) {
        const int from = desktop->ButtonChecks();
        ASSERT_TRUE(Eventually([&] { return desktop->ButtonChecks() >= from + n; }));
    }
    // True when no drag loop polls the mouse for a while.
    bool dragIdle() {
        // Each tick of a drag loop calls LeftButtonDown, so an unchanged count over 50 ms means no
        // loop is running.
        const int before = desktop->ButtonChecks();
        std::this_thread::sleep_for(50ms);
        return desktop->ButtonChecks() == before;
    }
};

TEST_F(ManagerTest, FirstMinimisePlacesTheButtonAtTheNormalWindowsTopRightCorner) {
    manager->Start(told.Callback());
    waitChecks();
    minimiseAndWaitForButton();

    const auto shown = desktop->CompactShows();
    ASSERT_EQ(shown.size(), 1u);
    // The button's left edge is the normal window's right edge less the button's size, 719 - 82 =
    // 637, and its top is the window's top, 200.
    EXPECT_EQ(shown[0].at, (Point{719 - 82, 200}));
    EXPECT_EQ(shown[0].saved, kNormalStyles);
    EXPECT_FALSE(desktop->Minimised());
    // ShowCompact made the fake 82 x 82 at that corner: 637 + 82 = 719 and 200 + 82 = 282.
    EXPECT_EQ(desktop->CurrentRect(), (Rect{637, 200, 719, 282}));
    EXPECT_EQ(told.Values(), std::vector<bool>{true});
    ASSERT_EQ(told.Threads().size(), 1u);
    EXPECT_NE(told.Threads()[0], std::this_thread::get_id()) << "compact mode is announced by the monitor";
    // Bounds are left, top, width and height of the saved normal rectangle: 719 - 300 = 419 wide
    // and 738 - 200 = 538 tall.
    EXPECT_EQ(manager->SavedBoundsIfCompact(), (Bounds{300, 200, 419, 538}));
    EXPECT_EQ(desktop->TitleBars(), 1);
}

TEST_F(ManagerTest, NormalRectangleFollowsTheWindowButNotEmptyOrUnreadableOnes) {
    manager->Start(told.Callback());
    // Only this rectangle should count; the empty and the unreadable ones that follow must leave
    // it in place.
    desktop->SetRect(Rect{10, 20, 430, 580});
    waitChecks();
    desktop->SetRect(Rect{50, 50, 50, 90});  // empty: zero wide
    waitChecks();
    desktop->SetRect(std::nullopt);  // the desktop could not say
    waitChecks();
    minimiseAndWaitForButton();

    // 430 - 82 = 348 comes from the first rectangle, so the far-away rectangle the fake reports
    // once minimised was not taken either.
    EXPECT_EQ(desktop->CompactShows().back().at, (Point{430 - 82, 20}));
    // {10, 20, 430, 580} gives a width of 420 and a height of 560.
    EXPECT_EQ(manager->SavedBoundsIfCompact(), (Bounds{10, 20, 420, 560}));
}

TEST_F(ManagerTest, WindowMinimisedBeforeTheFirstLookUsesTheRectangleItHasThen) {
    desktop->Minimise();
    manager->Start(told.Callback());
    ASSERT_TRUE(Eventually([&] { return desktop->CompactShows().size() == 1; }));
    // The monitor never saw a normal window, so the far-away rectangle is the only one it has:
    // -31840 - 82 = -31922 on the left, with -32000 at the top.
    EXPECT_EQ(desktop->CompactShows()[0].at, (Point{-31840 - 82, -32000}));
    // The width is -31840 - (-32000) = 160 and the height is -31972 - (-32000) = 28.
    EXPECT_EQ(manager->SavedBoundsIfCompact(), (Bounds{-32000, -32000, 160, 28}));
}

TEST_F(ManagerTest, RestoreBringsBackTheNormalRectangleAndStylesOnTheCallersThread) {
    manager->Start(told.Callback());
    waitChecks();
    minimiseAndWaitForButton();

    // Restore calls ShowNormal before it returns. That is why the records can be read straight
    // away with no wait, and why the false is told on this thread.
    manager->Restore();
    const auto shown = desktop->NormalShows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].saved, kNormalStyles);
    EXPECT_EQ(shown[0].normal, kNormal);
    EXPECT_EQ(desktop->CurrentStyles(), kNormalStyles);
    EXPECT_EQ(told.Values(), (std::vector<bool>{true, false}));
    EXPECT_EQ(told.Threads().back(), std::this_thread::get_id());
    EXPECT_EQ(manager->SavedBoundsIfCompact(), std::nullopt);

    // Not compact any more: nothing to restore and nobody to tell.
    manager->Restore();
    EXPECT_EQ(desktop->NormalShows().size(), 1u);
    EXPECT_EQ(told.Values().size(), 2u);
    // The restored window is followed again.
    desktop->SetRect(Rect{40, 60, 459, 598});
    waitChecks();
    minimiseAndWaitForButton();
    // 459 - 82 = 377: the next button follows the rectangle seen after the restore, not the first
    // one.
    EXPECT_EQ(desktop->CompactShows().back().at, (Point{459 - 82, 60}));
}

TEST_F(ManagerTest, WhileCompactTheLookIsKeptAndMinimisingIsNotLookedAt) {
    manager->Start(told.Callback());
    waitChecks();
    minimiseAndWaitForButton();
    // The ensure ticks are awaited first, so the minimise-check count below is taken while the
    // monitor is only keeping the look.
    waitEnsures();
    const int checks = desktop->MinimisedChecks();
    desktop->SpoilCompactLook();
    ASSERT_TRUE(Eventually([&] { return (desktop->CurrentStyles().Style & windowmode::testing::kFakeCompactBit) != 0; }));
    desktop->Minimise();
    waitEnsures();
    // Compact ticks never call IsMinimised, so this minimise leads to no second button and no
    // second true.
    EXPECT_EQ(desktop->MinimisedChecks(), checks);
    EXPECT_EQ(desktop->CompactShows().size(), 1u);
    EXPECT_EQ(told.Values(), std::vector<bool>{true});
}

TEST_F(ManagerTest, ButtonMovedBySomethingElseIsRememberedOnlyAtItsOwnSize) {
    struct Case {
        const char* name;
        Rect movedTo;
        Point nextButton;
    };
    // A rectangle of exactly 82 x 82 is taken as the button's new place. Any other size leaves the
    // next button at the normal window's corner, 719 - 82 = 637.
    const Case cases[] = {
        {"82 x 82: the button, moved", {500, 600, 582, 682}, {500, 600}},
        {"another size: not the button", {500, 600, 600, 700}, {719 - 82, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto desk = std::make_shared<FakeWindowSystem>();
        auto m = windowmode::NewManager(desk, {5ms, 5ms, 1ms});
        // Each case has its own desktop and manager; pointing the fixture's desktop at it makes
        // the wait helpers count this desktop's calls.
        desktop = desk;
        m->Start(nullptr);
        waitChecks();
        minimiseAndWaitForButton();
        desk->SetRect(c.movedTo);
        // Compact ticks get a chance to see the moved rectangle before Restore leaves compact
        // mode.
        waitEnsures();
        m->Restore();
        waitChecks();
        minimiseAndWaitForButton();
        EXPECT_EQ(desk->CompactShows().back().at, c.nextButton);
    }
}

TEST_F(ManagerTest, DragMovesTheButtonWithTheMouseAndTheNextMinimiseUsesItsPlace) {
    manager->Start(told.Callback());
    waitChecks();
    minimiseAndWaitForButton();  // the button stands at (637, 200)

    // The cursor is 13 right of and 10 below the button's corner at 637, 200; the drag keeps that
    // offset.
    desktop->SetCursor(Point{650, 210});
    desktop->SetButton(true);
    manager->StartCompactDrag();
    // A second drag while one runs does nothing.
    for (int i = 0; i < 5; ++i) manager->StartCompactDrag();
    waitButtonChecks();
    desktop->SetCursor(Point{100, 500});
    // 100 - 13 = 87 and 500 - 10 = 490, and the fake keeps the 82 x 82 size, giving 169 and 572.
    ASSERT_TRUE(Eventually([&] { return desktop->CurrentRect() == Rect{87, 490, 169, 572}; }));
    // Off every screen is allowed.
    desktop->SetCursor(Point{-400, -300});
    // -400 - 13 = -413 and -300 - 10 = -310.
    ASSERT_TRUE(Eventually([&] { return desktop->CurrentRect() == Rect{-413, -310, -331, -228}; }));
    EXPECT_EQ(desktop->MoveThreads().size(), 1u) << "one drag loop at a time";

    desktop->SetButton(false);
    // The loop must stop polling before moves are counted, so a last tick still in flight is not
    // mistaken for a drag that outlived the release.
    ASSERT_TRUE(Eventually([&] { return dragIdle(); }));
    const std::size_t moves = desktop->Moves().size();
    desktop->SetCursor(Point{0, 0});
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(desktop->Moves().size(), moves) << "the drag ended with the button's release";

    manager->Restore();
    waitChecks();
    minimiseAndWaitForButton();
    // The next button appears where the drag left it, not at the normal window's corner.
    EXPECT_EQ(desktop->CompactShows().back().at, (Point{-413, -310}));
}

TEST_F(ManagerTest, DragEndsWithCompactModeAndSkipsUnreadableCursors) {
    manager->Start(told.Callback());
    waitChecks();
    minimiseAndWaitForButton();
    desktop->SetCursor(Point{650, 210});
    desktop->SetButton(true);
    manager->StartCompactDrag();
    waitButtonChecks();

    // A cursor that cannot be read mid-drag skips ticks but keeps the drag.
    desktop->SetCursor(std::nullopt);
    std::this_thread::sleep_for(20ms);
    // Moves are counted after 20 ms, so any move from before the cursor went unreadable is already
    // in; the further polls then show that the loop still ticks without moving.
    const std::size_t moves = desktop->Moves().size();
    waitButtonChecks();
    EXPECT_EQ(desktop->Moves().size(), moves);
    desktop->SetCursor(Point{700, 300});
    // 700 - 13 = 687 and 300 - 10 = 290: the offset taken at the drag's start survives the skipped
    // ticks.
    ASSERT_TRUE(Eventually([&] { return desktop->CurrentRect() == Rect{687, 290, 769, 372}; }));

    // Leaving compact mode ends the drag though the button is still held.
    manager->Restore();
    ASSERT_TRUE(Eventually([&] { return dragIdle(); }));
    // ShowNormal put the normal rectangle back, and no later move from the ended drag overwrote
    // it.
    EXPECT_EQ(desktop->CurrentRect(), kNormal);
}

TEST_F(ManagerTest, DragStartsOnlyWhenCompactAndWithAReadableCursor) {
    manager->Start(told.Callback());
    waitChecks();
    desktop->SetCursor(Point{650, 210});
    desktop->SetButton(true);
    manager->StartCompactDrag();  // not compact
    EXPECT_TRUE(dragIdle());
    // Zero polls: a drag refused because the manager is not compact never reaches the mouse
    // button.
    EXPECT_EQ(desktop->ButtonChecks(), 0);

    minimiseAndWaitForButton();
    desktop->SetCursor(std::nullopt);
    manager->StartCompactDrag();  // the cursor cannot be read: ends at once
    EXPECT_TRUE(dragIdle());
    EXPECT_EQ(desktop->ButtonChecks(), 0);

    desktop->SetCursor(Point{650, 210});
    manager->StartCompactDrag();  // the failed one has let go of the drag
    waitButtonChecks();
    // Releasing the button lets this drag loop end before the fixture is torn down.
    desktop->SetButton(false);
}

TEST_F(ManagerTest, SecondStartIsIgnoredAndStopEndsTheMonitorButKeepsTheState) {
    Told second;
    manager->Start(told.Callback());
    // This Start is ignored: only the first callback is told anything, as the empty `second`
    // shows.
    manager->Start(second.Callback());
    waitChecks();
    minimiseAndWaitForButton();
    manager->Restore();
    EXPECT_EQ(told.Values(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(second.Values().empty());

    waitChecks();
    minimiseAndWaitForButton();
    manager->Stop();
    // The check in progress may still finish; after that, nothing looks.
    std::this_thread::sleep_for(30ms);
    // Both kinds of tick are summed: the manager is compact at Stop, and compact ticks call
    // EnsureCompactStyles rather than IsMinimised.
    const int checks = desktop->MinimisedChecks() + desktop->Ensures();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(desktop->MinimisedChecks() + desktop->Ensures(), checks) << "the monitor still runs after Stop";
    // Shut-down asks after Stop: the normal bounds, not the button's.
    EXPECT_EQ(manager->SavedBoundsIfCompact(), (Bounds{300, 200, 419, 538}));

    // A later Start watches again, with its own callback.
    Told third;
    // Compact mode is left first, so the new monitor starts from a normal window and the next
    // minimise makes a button.
    manager->Restore();
    manager->Start(third.Callback());
    waitChecks();
    minimiseAndWaitForButton();
    EXPECT_EQ(third.Values(), std::vector<bool>{true});
}

TEST_F(ManagerTest, UntilTheWindowExistsNothingHappensThenItIsFoundOnce) {
    desktop->SetExists(false);
    desktop->Minimise();
    manager->Start(told.Callback());
    // Four searches show the monitor has ticked several times with no window to act on.
    ASSERT_TRUE(Eventually([&] { return desktop->Finds() >= 4; }));
    manager->Restore();
    desktop->SetCursor(Point{1, 1});
    desktop->SetButton(true);
    manager->StartCompactDrag();
    EXPECT_TRUE(dragIdle());
    // Restore and the drag had no window either: none of them made a window call.
    EXPECT_EQ(desktop->MinimisedChecks(), 0);
    EXPECT_EQ(desktop->TitleBars(), 0);
    EXPECT_TRUE(desktop->CompactShows().empty());
    EXPECT_TRUE(desktop->NormalShows().empty());
    EXPECT_TRUE(told.Values().empty());

    desktop->SetExists(true);
    // The window is already minimised when it is first found, so the first look makes the button.
    ASSERT_TRUE(Eventually([&] { return desktop->CompactShows().size() == 1; }));
    const int finds = desktop->Finds();
    // Compact ticks give a repeated search time to show up in the count.
    waitEnsures();
    EXPECT_EQ(desktop->Finds(), finds) << "a found window is not searched for again";
    EXPECT_EQ(desktop->TitleBars(), 1);
}

}  // namespace
