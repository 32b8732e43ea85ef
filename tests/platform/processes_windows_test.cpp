#include "platform/processes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/unicode.h"

namespace {

TEST(ProcessesWindows, ListsThisProcessByItsExecutableName) {
    auto processes = platform::ListProcesses();
    ASSERT_TRUE(processes) << processes.error().Text();
    const auto self = static_cast<std::uint32_t>(GetCurrentProcessId());
    int found = 0;
    for (const platform::ProcessEntry& p : *processes) {
        if (p.pid != self) continue;
        ++found;
        // The file name alone, no folder, and no NUL padding.
        EXPECT_TRUE(core::unicode::EqualFold(p.exeFile, "zevrun_tests.exe")) << p.exeFile;
    }
    EXPECT_EQ(found, 1);
    // Other processes are listed too (Wine's own services at least).
    EXPECT_GT(processes->size(), 1u);
}

}  // namespace
