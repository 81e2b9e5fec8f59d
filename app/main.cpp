#include "door/door_main.h"
#include "door/door_options.h"

// The BBS's own arguments are ignored; only --help, --version and --check are the door's.
int main(int argc, char** argv) {
    const qgate::DoorOptions options = qgate::doorOptions(argc, argv);
    if (options.request != qgate::DoorRequest::Run) return qgate::answerDoorRequest(options);
    return qgate::doorMain();
}
