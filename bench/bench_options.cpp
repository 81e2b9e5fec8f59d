/*
 * Turns the flags into a checked BenchOptions and runs a bench on it under one exception handler.
 * Parsing happens inside that handler too, so a path that cannot be made absolute is reported like
 * a failure of the bench itself, while a usage error leaves the process at once with status 2.
 */
#include "bench/bench_options.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>

namespace qgate::bench {

namespace {

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr, "usage: %s --door QGATE --baseline QGATE_NO_PACING --demo DIRECTORY\n", program);
    std::exit(2);
}

}  // namespace

// Flags may come in any order, and the last value wins when one is repeated.
BenchOptions parseOptions(int argc, char** argv) {
    BenchOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        // Each name needs a value after it, so a lone last argument ends here, known or not.
        if (i + 1 >= argc) usage(argv[0]);
        std::string value = argv[++i];
        if (name == "--door")
            options.door = value;
        else if (name == "--baseline")
            options.baseline = value;
        else if (name == "--demo")
            options.demo = value;
        else
            usage(argv[0]);
    }
    if (options.door.empty() || options.baseline.empty() || options.demo.empty()) usage(argv[0]);
    // The programs start in a work directory of their own: relative names would not be found there.
    for (std::string* path : {&options.door, &options.baseline, &options.demo})
        *path = std::filesystem::absolute(*path).string();
    return options;
}

int benchMain(int argc, char** argv, const char* name, int (*run)(const BenchOptions&)) {
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
}

}  // namespace qgate::bench
