// Texts of the door's first screen that the benches wait for in its output.
#pragma once

#include <string_view>

namespace qgate::bench {

// The start of the welcome screen's last row.
inline constexpr std::string_view welcomeLastRow = "NOTE: After you have been validated";
// The first attention prompt, below the welcome screen.
inline constexpr std::string_view firstPrompt = "Hit any key to continue on to the next screen";

}  // namespace qgate::bench
