// The command line every bench takes: which door, which baseline, which demo files.
#pragma once

#include <string>

namespace qgate::bench {

struct BenchOptions {
    std::string door;      // the paced build's qgate
    std::string baseline;  // the build with pacing off (QGATE_NO_PACING)
    std::string demo;      // a directory holding QGATE.CFG and DOOR.SYS
};

// --door PATH --baseline PATH --demo DIR; prints the usage and exits on anything else.
BenchOptions parseOptions(int argc, char** argv);

}  // namespace qgate::bench
