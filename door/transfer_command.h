// The command lines that start the external transfer programs.
#pragma once

#include <string>
#include <string_view>

namespace qgate {

enum class Protocol { Zmodem, Ymodem, Puma };

// The fixed pieces of the protocol's line with the three values between them.
// Each value stays one word for the interpreter (see shellWord), so a drop-file
// line cannot add a command; plain values give the classic lines byte for byte.
std::string transferCommand(Protocol protocol, std::string_view portNumber, std::string_view baudRate,
                            std::string_view fileListRef);

}  // namespace qgate
