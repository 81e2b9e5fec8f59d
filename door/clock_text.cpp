#include "door/clock_text.h"

#include <cstdio>
#include <ctime>

namespace qgate {

namespace {

struct LocalClock {
    std::tm fields{};
    int hundredths = 0;
};

// The clock is read to the hundredth and no finer: the hundredths are cut, not
// rounded, so 23:59:59.499 is 49 hundredths and stays 23:59:59.
LocalClock localClock(const timespec& now) {
    LocalClock clock;
    localtime_r(&now.tv_sec, &clock.fields);
    clock.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return clock;
}

timespec systemClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

std::string formatDate(int year, int month, int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", month % 100, day % 100, year % 10000);
    return text;
}

std::string formatTime(int hour, int minute, int second, int hundredths) {
    if (hundredths >= 50) {
        ++second;
        if (second == 60) {
            second = 0;
            ++minute;
        }
        if (minute == 60) {
            minute = 0;
            ++hour;  // not wrapped: 23:59:59.50 reads 24:00:00
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour % 100, minute % 100, second % 100);
    return text;
}

std::string dateTextAt(const timespec& now) {
    LocalClock clock = localClock(now);
    return formatDate(clock.fields.tm_year + 1900, clock.fields.tm_mon + 1, clock.fields.tm_mday);
}

std::string timeTextAt(const timespec& now) {
    LocalClock clock = localClock(now);
    // A leap second reads as the last second of its minute.
    int second = clock.fields.tm_sec > 59 ? 59 : clock.fields.tm_sec;
    return formatTime(clock.fields.tm_hour, clock.fields.tm_min, second, clock.hundredths);
}

std::string dateText() { return dateTextAt(systemClock()); }

std::string timeText() { return timeTextAt(systemClock()); }

}  // namespace qgate
