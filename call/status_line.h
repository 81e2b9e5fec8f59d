// The one line that qgate-call writes over the door's screen: a transfer's
// progress, the hot keys, a message. It goes on the row below the door's 80x25
// screen when the terminal has one, else on row 25, and is drawn between a save
// and a restore of the cursor (DECSC, DECRC), so the door's output goes on
// where it stood.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qgate::call {

// The figures of a running transfer.
struct TransferProgress {
    std::string_view protocol;  // "Zmodem", "Ymodem"
    std::string fileName;       // empty until the first file arrives
    std::uint64_t fileBytes = 0;
    std::uint64_t totalBytes = 0;  // every file of this transfer so far
    double seconds = 0;            // since the transfer began
};

// "Zmodem  large.dat  204800 bytes  3.4 MB/s", and how to cancel.
std::string progressText(const TransferProgress& progress);

// A rate as "512 B/s", "48.2 kB/s", "3.4 MB/s".
std::string rateText(double bytesPerSecond);

// The file name as the line shows it: printable ASCII, others as '?'.
std::string printableName(std::string_view name);

// The row for the line on a terminal of that many rows: below the door's
// screen when there is room, else on the door's last row.
int statusRow(int terminalRows, int doorRows);

// The bytes that show the text on the row, at most `width` columns wide, in
// black on grey, and put the cursor and colours back.
std::string drawStatus(std::string_view text, int row, int width);
// The bytes that blank the row again.
std::string eraseStatus(int row);

}  // namespace qgate::call
