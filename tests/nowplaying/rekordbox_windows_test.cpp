#include <gtest/gtest.h>

#include <string>

#include "nowplaying/native.h"
#include "nowplaying/rekordbox_fakes.h"

namespace {

// The deck reader on the real accessibility seam. Under Wine the UI
// Automation class is not registered, so a found rekordbox window cannot be
// read and the reader says why.
TEST(RekordboxWindows, MissingUIAutomationIsAnOpenError) {
    auto system = rekordboxfakes::RunningRekordbox();
    nowplaying::Native native(system, {});
    nowplaying::Look look(*system);
    auto got = native.currentRekordbox(core::Context(), look);
    ASSERT_FALSE(got);
    if (got.error().Is(nowplaying::errNoActiveSession)) {
        GTEST_SKIP() << "UI Automation is available here (" << got.error().Text() << ")";
    }
    const std::string prefix = "open rekordbox accessibility: ";
    EXPECT_EQ(got.error().Text().rfind(prefix, 0), 0u) << got.error().Text();
    EXPECT_GT(got.error().Text().size(), prefix.size());
}

}  // namespace
