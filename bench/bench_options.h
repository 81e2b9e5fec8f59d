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

// A bench's main: runs it on the options of the command line and returns its status;
// an exception ends it with status 1, its message after `name` on standard error.
int benchMain(int argc, char** argv, const char* name, int (*run)(const BenchOptions&));

}  // namespace qgate::bench
