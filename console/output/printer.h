// The standard printer of the printer echo: the file or device named by
// QGATE_PRINTER, else /dev/lp0, opened for appending when the echo first writes.
#pragma once

#include <string_view>

namespace qgate {

struct Printer {
    int fd = -1;
};

// False when the printer cannot be opened or written.
bool printerWrite(Printer& printer, std::string_view bytes);
void closePrinter(Printer& printer);

}  // namespace qgate
