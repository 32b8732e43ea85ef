/*
 * Converts a time point to the local calendar date, shifting tm's year-since-1900 and zero-based
 * month.
 */
#include <ctime>

#include "platform/clock.h"

namespace platform {

CivilDate LocalDate(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_s(&local, &t);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace platform
