#include "console/output/printer.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace qgate {

bool printerWrite(Printer& printer, std::string_view bytes) {
    if (printer.fd < 0) {
        const char* named = std::getenv("QGATE_PRINTER");
        // Only a printer file the SysOp named is created; the device is never made a file.
        int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | (named ? O_CREAT : 0);
        printer.fd = open(named ? named : "/dev/lp0", flags, 0644);
        if (printer.fd < 0) return false;
    }
    while (!bytes.empty()) {
        ssize_t count = ::write(printer.fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

void closePrinter(Printer& printer) {
    if (printer.fd >= 0) close(printer.fd);
    printer.fd = -1;
}

}  // namespace qgate
