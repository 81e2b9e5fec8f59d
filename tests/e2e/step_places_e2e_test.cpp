// Memory that runs out inside one of doorMain's steps is reported as error 14 at
// that step's own place: the place of the statement in door/door_main.cpp that
// marks the step's start, as the door derives places from call sites. Each step is
// made to run out by a preloaded library that fails one large allocation once the
// step is under way, with the report on the stream.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

namespace fs = std::filesystem;

// A place as the door derives it from a call site: FNV-1a over the file name the
// compiler saw, then the line and the column, four bytes each, low byte first;
// shown as four and four upper-case hex digits.
std::string placeText(std::string_view file, std::uint32_t line, std::uint32_t column) {
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    for (char c : file) mix(static_cast<std::uint8_t>(c));
    for (std::uint32_t value : {line, column})
        for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(value >> shift));
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", hash >> 16, hash & 0xFFFF);
    return text;
}

// The column a defaulted source location names for the call of `function` that
// starts at `offset` (0-based) of its line: with GCC the column of the call's
// parenthesis, with clang the column where the call begins.
std::uint32_t callColumn(std::size_t offset, std::string_view function) {
#if defined(__clang__)
    static_cast<void>(function);
    return static_cast<std::uint32_t>(offset) + 1;
#else
    return static_cast<std::uint32_t>(offset + function.size()) + 1;
#endif
}

std::string sourceFile(std::string_view relative) {
    return std::string(QGATE_SOURCE_DIR) + "/" + std::string(relative);
}

// The place of the statement that marks the start of the step whose call begins
// with `stepCall`: the `enter(runningStep);` on the line before it in doorMain.
std::string stepPlace(std::string_view stepCall) {
    const std::string file = sourceFile("door/door_main.cpp");
    std::ifstream source(file);
    std::string line;
    std::string previous;
    for (std::uint32_t number = 1; std::getline(source, line); ++number) {
        const std::size_t call = line.find(stepCall);
        if (call != std::string::npos && line.find_first_not_of(' ') == call) {
            const std::size_t mark = previous.find("enter(runningStep);");
            if (mark == std::string::npos) return "no step mark before " + std::string(stepCall);
            return placeText(file, number - 1, callColumn(mark, "enter"));
        }
        previous = line;
    }
    return "no step " + std::string(stepCall);
}

// The place of the call of `function` in the statement of `relativeFile` that
// begins with `statement`.
std::string statementCallPlace(std::string_view relativeFile, std::string_view statement, std::string_view function) {
    const std::string file = sourceFile(relativeFile);
    std::ifstream source(file);
    std::string line;
    for (std::uint32_t number = 1; std::getline(source, line); ++number) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, statement.size(), statement) != 0) continue;
        const std::size_t call = line.find(std::string(function) + "(", start);
        if (call == std::string::npos) return "no call of " + std::string(function) + " in " + std::string(statement);
        return placeText(file, number, callColumn(call, function));
    }
    return "no statement " + std::string(statement);
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "AddressSanitizer's runtime owns malloc and the memory limit"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

// The size from which the preloaded library fails an allocation: far above what
// the door's bookkeeping asks for, far below the longest text it holds.
constexpr std::size_t failingAllocationSize = 16 * 1024;

// A text long enough that the door holds it in an allocation of failingAllocationSize
// or more, and short enough that the item reader takes it.
const std::string longText(30000, 'N');

// The door with its report written to a file and the library that makes memory run
// out preloaded: the first large allocation fails once the trigger variable
// `trigger`, set to `value`, has been seen.
LaunchOptions withAllocationFailure(const fs::path& directory, const std::string& trigger, const std::string& value) {
    LaunchOptions options = doorLaunch(directory, Charset::Utf8);
    options.output = StreamTarget::File;
    options.environmentAdditions["LD_PRELOAD"] = QGATE_ALLOCATION_FAILURE_SHIM;
    options.environmentAdditions["FAIL_ALLOCATION_OF_AT_LEAST"] = std::to_string(failingAllocationSize);
    options.environmentAdditions[trigger] = value;
    return options;
}

// The drop file with line `number` (1-based) replaced by `text`.
std::string dropFileWithLine(std::size_t number, const std::string& text) {
    std::string file;
    for (std::size_t i = 0; i < 18; ++i)
        file += (i + 1 == number ? text : std::string(dropFileLineTexts.at(i))) + "\r\n";
    return file;
}

// The address of the report of error 14 on the stream, or what was written instead.
std::string reportedAddress(PtySession& session) {
    const auto status = session.waitForExit(std::chrono::seconds(40));
    if (!status) return "the door did not end";
    const std::string written = session.streamOutput();
    static const std::regex report(
        "\r\nOut of string space in module QGATE    at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n$");
    std::smatch match;
    if (!std::regex_search(written, match, report))
        return "no report of error 14: ..." + written.substr(written.size() > 200 ? written.size() - 200 : 0);
    return match[1].str();
}

// Memory runs out while a long drop-file line is gathered, after DOOR.SYS is open.
TEST(StepPlacesE2eTest, MemoryRunningOutWhileTheFilesAreReadIsAtTheFileStep) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    TempDirectory directory({{"QGATE.CFG", configFile}});
    directory.writeFile("DOOR.SYS", dropFileWithLine(2, longText));
    PtySession session;
    ASSERT_TRUE(session.start(withAllocationFailure(directory.path(), "FAIL_ALLOCATION_AFTER_OPENING", "DOOR.SYS")));
    EXPECT_EQ(reportedAddress(session), stepPlace("loadDoorFiles("));
}

// Memory runs out once the key that ends the second attention prompt is read: the
// caller screen, printing a long caller's name, is the first to need a large block.
TEST(StepPlacesE2eTest, MemoryRunningOutOnTheCallerScreenIsAtItsStep) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    TempDirectory directory({{"QGATE.CFG", configFile}});
    directory.writeFile("DOOR.SYS", dropFileWithLine(10, longText));
    PtySession session;
    LaunchOptions options = withAllocationFailure(directory.path(), "FAIL_ALLOCATION_AFTER_INPUT_BYTES", "2");
    options.input = StreamTarget::File;
    options.inputFileContent = "ab";  // a key for each attention prompt, read a byte at a time
    ASSERT_TRUE(session.start(options));
    EXPECT_EQ(reportedAddress(session), stepPlace("showCallerScreen("));
}

// A drop-file line of 64 MB never reaches the memory limit: the reader stops it at
// its longest text, and the report names the read of that line.
TEST(StepPlacesE2eTest, OverlongDropFileLineIsAtItsRead) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    TempDirectory directory({{"QGATE.CFG", configFile}});
    directory.writeFile("DOOR.SYS", dropFileWithLine(2, std::string(64 * 1024 * 1024, 'x')));
    PtySession session;
    LaunchOptions options = doorLaunch(directory.path(), Charset::Utf8);
    options.arguments = {"-c", "ulimit -v 40000 && exec \"$0\"", options.program};
    options.program = "/bin/sh";
    options.output = StreamTarget::File;
    ASSERT_TRUE(session.start(options));
    EXPECT_EQ(reportedAddress(session),
              statementCallPlace("door/config/door_files.cpp", "dropFile.lines[1] ", "readLine"));
}

}  // namespace
}  // namespace qgate::e2e
