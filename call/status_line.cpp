/*
 * Builds the status line's text and the escape sequences that draw or erase it. Everything comes
 * back as a string: nothing is sent to a terminal from here and no state is kept between calls.
 * progressText makes the text from a transfer's figures; drawStatus and eraseStatus wrap their
 * bytes in a cursor save and restore.
 */
#include "call/status_line.h"

#include <cstdio>

#include "console/output/screen_model.h"

namespace qgate::call {

namespace {

constexpr std::string_view cancelHint = "Ctrl+] c cancels";

std::string cursorTo(int row) { return "\x1B[" + std::to_string(row) + ";1H"; }

}  // namespace

std::string rateText(double bytesPerSecond) {
    char text[32];
    // Units step by 1000, not 1024: 1536 bytes per second gives "1.5 kB/s".
    if (bytesPerSecond < 1000) {
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    } else if (bytesPerSecond < 1000 * 1000) {
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / (1000 * 1000));
    }
    return text;
}

std::string printableName(std::string_view name) {
    std::string out;
    for (const char c : name) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

std::string progressText(const TransferProgress& progress) {
    std::string text = " " + std::string(progress.protocol) + " download  ";
    if (progress.fileName.empty()) {
        text += "waiting for the sender";
    } else {
        // The average since the transfer began, over all its files, while the byte count beside it
        // is the current file's. Zero seconds gives 0 instead of a division by zero.
        const double rate = progress.seconds > 0 ? static_cast<double>(progress.totalBytes) / progress.seconds : 0;
        text +=
            printableName(progress.fileName) + "  " + std::to_string(progress.fileBytes) + " bytes  " + rateText(rate);
    }
    return text + "   (" + std::string(cancelHint) + ")";
}

int statusRow(int terminalRows, int doorRows) { return terminalRows > doorRows ? doorRows + 1 : doorRows; }

std::string drawStatus(std::string_view text, int row, int width) {
    std::string line(text.substr(0, static_cast<std::size_t>(width > 0 ? width : 0)));
    // Padding to the full width overwrites what a longer text left: 30 characters at width 80 get
    // 50 spaces. A negative width counts as 0, since the cast would make it huge.
    line.resize(static_cast<std::size_t>(width > 0 ? width : 0), ' ');
    // DECSC, the line in SGR 0;30;47, DECRC: the door's cursor and colours come back.
    return "\x1B"
           "7" +
           cursorTo(row) + "\x1B[0;30;47m" + line +
           "\x1B[0m\x1B"
           "8";
}

// The colours are reset before the erase, as many terminals fill an erased row with the current
// background.
std::string eraseStatus(int row) {
    return "\x1B"
           "7" +
           cursorTo(row) +
           "\x1B[0m\x1B[2K\x1B"
           "8";
}

}  // namespace qgate::call
