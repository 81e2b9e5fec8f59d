// Today's date and the time of day as the clock screen shows them.
#pragma once

#include <ctime>
#include <string>

namespace qgate {

// MM-DD-YYYY, read from the system clock at the call.
std::string dateText();
// HH:MM:SS on the 24-hour clock, rounded to the nearest second (so 24:00:00 can appear).
std::string timeText();

// The same texts for a reading of the system clock (CLOCK_REALTIME) taken elsewhere,
// shown in local time.
std::string dateTextAt(const timespec& now);
std::string timeTextAt(const timespec& now);

std::string formatDate(int year, int month, int day);
std::string formatTime(int hour, int minute, int second, int hundredths);

}  // namespace qgate
