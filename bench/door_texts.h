// Texts of the door's screens that the benches wait for in its output. None begins or
// ends with a blank: a blank cell that is already blank need not be sent again.
#pragma once

#include <string_view>

namespace qgate::bench {

// The start of the welcome screen's last row.
inline constexpr std::string_view welcomeLastRow = "NOTE: After you have been validated";
// The first attention prompt, below the welcome screen.
inline constexpr std::string_view firstPrompt = "Hit any key to continue on to the next screen";

// The clock screen's second label, before the time.
inline constexpr std::string_view clockTimeLabel = "The Time is:";
// The second attention prompt, below the clock.
inline constexpr std::string_view secondPrompt = "Press any key to see newuser statistics";
// The protocol menu's reply prompt, without its two closing blanks.
inline constexpr std::string_view menuQuestion = "Enter Desired Protocol [Z,Y,P]:";
// The key wait before a Zmodem transfer.
inline constexpr std::string_view zmodemKeyPrompt = "Press any key when ready for Zmodem download";
// The key wait of an end after an error report.
inline constexpr std::string_view errorKeyPrompt = "Hit any key to return to system";

}  // namespace qgate::bench
