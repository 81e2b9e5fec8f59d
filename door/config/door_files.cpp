#include "door/config/door_files.h"

namespace qgate {

namespace {

constexpr int configFileNumber = 1;
constexpr int dropFileNumber = 2;

}  // namespace

// Every read is a statement of its own, not a loop: each is its own call
// site, so the error report names the very item or line that was missing.
void loadDoorFiles(ItemReader& reader, DoorConfig& config, DropFileInfo& dropFile) {
    openForInput(reader, "QGATE.CFG", configFileNumber);
    openForInput(reader, "DOOR.SYS", dropFileNumber);

    config.item1 = readItem(reader, configFileNumber);
    config.bbsName = readItem(reader, configFileNumber);
    config.item3 = readItem(reader, configFileNumber);
    config.fileListRef = readItem(reader, configFileNumber);
    config.portNumber = readItem(reader, configFileNumber);

    // clang-format off
    dropFile.lines[0]  = readLine(reader, dropFileNumber);
    dropFile.lines[1]  = readLine(reader, dropFileNumber);
    dropFile.lines[2]  = readLine(reader, dropFileNumber);
    dropFile.lines[3]  = readLine(reader, dropFileNumber);
    dropFile.lines[4]  = readLine(reader, dropFileNumber);
    dropFile.lines[5]  = readLine(reader, dropFileNumber);
    dropFile.lines[6]  = readLine(reader, dropFileNumber);
    dropFile.lines[7]  = readLine(reader, dropFileNumber);
    dropFile.lines[8]  = readLine(reader, dropFileNumber);
    dropFile.lines[9]  = readLine(reader, dropFileNumber);
    dropFile.lines[10] = readLine(reader, dropFileNumber);
    dropFile.lines[11] = readLine(reader, dropFileNumber);
    dropFile.lines[12] = readLine(reader, dropFileNumber);
    dropFile.lines[13] = readLine(reader, dropFileNumber);
    dropFile.lines[14] = readLine(reader, dropFileNumber);
    dropFile.lines[15] = readLine(reader, dropFileNumber);
    dropFile.lines[16] = readLine(reader, dropFileNumber);
    dropFile.lines[17] = readLine(reader, dropFileNumber);
    // clang-format on
}

}  // namespace qgate
