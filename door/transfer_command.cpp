#include "door/transfer_command.h"

#include "door/shell_word.h"

namespace qgate {

namespace {

// The fixed text before the port, between port and speed, and between speed
// and the list reference, which follows "@" directly.
struct FixedPieces {
    std::string_view beforePort;
    std::string_view beforeSpeed;
    std::string_view beforeList;
};

// clang-format off
constexpr FixedPieces zmodemPieces{"dsz ha on port ",       " speed ", " sz @"};
constexpr FixedPieces ymodemPieces{"dsz ha on port ",       " speed ", " sb @"};
constexpr FixedPieces pumaPieces  {"puma M- N+ O- R+ X+ P", " E",      " S @"};
// clang-format on

const FixedPieces& piecesOf(Protocol protocol) {
    switch (protocol) {
        case Protocol::Zmodem: return zmodemPieces;
        case Protocol::Ymodem: return ymodemPieces;
        case Protocol::Puma: return pumaPieces;
    }
    return zmodemPieces;
}

}  // namespace

std::string transferCommand(Protocol protocol, std::string_view portNumber, std::string_view baudRate,
                            std::string_view fileListRef) {
    const FixedPieces& pieces = piecesOf(protocol);
    std::string command(pieces.beforePort);
    command += shellWord(portNumber);
    command += pieces.beforeSpeed;
    command += shellWord(baudRate);
    command += pieces.beforeList;
    command += shellWord(fileListRef);
    return command;
}

}  // namespace qgate
