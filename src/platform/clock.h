#pragma once

#include <chrono>

namespace platform {

struct CivilDate {
    int year;
    int month;  // 1-12
    int day;    // 1-31
};

// The calendar date of `when` in the local time zone.
CivilDate LocalDate(std::chrono::system_clock::time_point when);

}  // namespace platform
