// Memory that runs out inside one of doorMain's steps is reported as error 14 at
// that step's own place: the place of the statement in door/door_main.cpp that
// marks the step's start, as the door derives places from call sites. Each step is
// driven into running out under a memory limit, with the report on the stream.
#include <cstdint>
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

// The place of the statement that marks the start of the step whose call begins
// with `stepCall`: the `enter(runningStep);` on the line before it in doorMain. A
// defaulted source location names, with GCC, the column of the call's parenthesis,
// with clang the column where the call begins.
std::string stepPlace(std::string_view stepCall) {
  const std::string file = std::string(QGATE_SOURCE_DIR) + "/door/door_main.cpp";
  std::ifstream source(file);
  std::string line;
  std::string previous;
  for (std::uint32_t number = 1; std::getline(source, line); ++number) {
    const std::size_t call = line.find(stepCall);
    if (call != std::string::npos && line.find_first_not_of(' ') == call) {
      const std::size_t mark = previous.find("enter(runningStep);");
      if (mark == std::string::npos) return "no step mark before " + std::string(stepCall);
#if defined(__clang__)
      const std::uint32_t column = static_cast<std::uint32_t>(mark) + 1;
#else
      const std::uint32_t column = static_cast<std::uint32_t>(mark + std::string_view("enter").size()) + 1;
#endif
      return placeText(file, number - 1, column);
    }
    previous = line;
  }
  return "no step " + std::string(stepCall);
}

// The door under a memory limit, with its report written to a file.
LaunchOptions underMemoryLimit(const fs::path& directory) {
  LaunchOptions options = doorLaunch(directory, Charset::Utf8);
  options.arguments = {"-c", "ulimit -v 40000 && exec \"$0\"", options.program};
  options.program = "/bin/sh";
  options.output = StreamTarget::File;
  return options;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "no memory limit can be set under AddressSanitizer"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

// The drop file with line `number` (1-based) replaced by `text`.
std::string dropFileWithLine(std::size_t number, const std::string& text) {
  std::string file;
  for (std::size_t i = 0; i < 18; ++i) file += (i + 1 == number ? text : std::string(dropFileLineTexts.at(i))) + "\r\n";
  return file;
}

// The address of the report of error 14 on the stream, or what was written instead.
std::string reportedAddress(PtySession& session) {
  const auto status = session.waitForExit(std::chrono::seconds(40));
  if (!status) return "the door did not end";
  const std::string written = session.streamOutput();
  static const std::regex report("\r\nOut of string space in module QGATE    at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n$");
  std::smatch match;
  if (!std::regex_search(written, match, report)) return "no report of error 14: ..." + written.substr(written.size() > 200 ? written.size() - 200 : 0);
  return match[1].str();
}

// A drop-file line of 64 MB runs out of memory while it is read.
TEST(StepPlacesE2eTest, MemoryRunningOutWhileTheFilesAreReadIsAtTheFileStep) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempDirectory directory({{"QGATE.CFG", configFile}});
  directory.writeFile("DOOR.SYS", dropFileWithLine(2, std::string(64 * 1024 * 1024, 'x')));
  PtySession session;
  ASSERT_TRUE(session.start(underMemoryLimit(directory.path())));
  EXPECT_EQ(reportedAddress(session), stepPlace("loadDoorFiles("));
}

// A caller's name of 12 MB is read whole; printed onto the stream by the caller
// screen it needs as much again, and that runs out.
TEST(StepPlacesE2eTest, MemoryRunningOutOnTheCallerScreenIsAtItsStep) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempDirectory directory({{"QGATE.CFG", configFile}});
  directory.writeFile("DOOR.SYS", dropFileWithLine(10, std::string(12 * 1024 * 1024, 'N')));
  PtySession session;
  LaunchOptions options = underMemoryLimit(directory.path());
  options.input = StreamTarget::File;
  options.inputFileContent = "ab";  // a key for each attention prompt
  ASSERT_TRUE(session.start(options));
  EXPECT_EQ(reportedAddress(session), stepPlace("showCallerScreen("));
}

}  // namespace
}  // namespace qgate::e2e
