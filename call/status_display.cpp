#include "call/status_display.h"

#include <algorithm>

#include "call/status_line.h"
#include "console/output/screen_model.h"

namespace qgate::call {

StatusDisplay startStatus(TerminalSize size) {
    StatusDisplay status;
    status.doorRows = doorRows(size);
    status.spareRow = size.rows > status.doorRows;
    return status;
}

int currentStatusRow(const StatusDisplay& status, TerminalSize size) {
    // A window that had a row below the door's screen and lost it has only the door's rows left.
    if (status.spareRow && size.rows <= status.doorRows) return 0;
    return statusRow(size.rows, status.doorRows);
}

std::string clearStatusLine(StatusDisplay& status, TerminalSize size) {
    if (!status.shown) return {};
    status.shown = false;
    // A row the window has lost is gone with it.
    return status.rowDrawn <= size.rows ? eraseStatus(status.rowDrawn) : std::string();
}

std::string showStatusLine(StatusDisplay& status, std::string_view text, TerminalSize size) {
    const int row = currentStatusRow(status, size);
    std::string bytes;
    if (status.shown && status.rowDrawn != row) bytes = clearStatusLine(status, size);
    if (row == 0) return bytes;
    bytes += drawStatus(text, row, std::min(size.columns, screenColumns));
    status.shown = true;
    status.rowDrawn = row;
    return bytes;
}

}  // namespace qgate::call
