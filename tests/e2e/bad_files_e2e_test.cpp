// The door's two files replaced by what no SysOp or BBS meant to write: 10 MB
// of random bytes, one line of 5 MB without a line end, a directory, a file
// that cannot be read. Each run ends with the report its reader failure gives,
// or, when the random bytes hold enough items and lines, runs on as usual; the
// door never crashes, and its memory stays bounded by the file's size.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"

namespace qgate::e2e {
namespace {

namespace fs = std::filesystem;

// The eighteen lines that the door reads of a drop file.
std::string dropFile() { return dropFileLines(18); }

constexpr std::size_t tenMegabytes = 10 * 1024 * 1024;
constexpr std::size_t fiveMegabytes = 5 * 1024 * 1024;

// Bytes from a fixed seed, so every run reads the same file.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = generator();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

// Random bytes with every Ctrl-Z turned into an ESC: the file does not end early,
// and its items and line ends come every hundred bytes or so.
std::string randomBytesWithoutCtrlZ(std::size_t size, std::uint64_t seed) {
    std::string bytes = randomBytes(size, seed);
    for (char& byte : bytes) {
        if (byte == '\x1A') byte = '\x1B';
    }
    return bytes;
}

// One item and one line as long as the file: none of CR, LF, Ctrl-Z, comma, double
// quote or NUL, so nothing ends it or is dropped before the file's physical end.
std::string singleLine(std::size_t size, std::uint64_t seed) {
    std::string bytes = randomBytes(size, seed);
    for (char& byte : bytes) {
        if (byte == '\r' || byte == '\n' || byte == '\x1A' || byte == ',' || byte == '"' || byte == '\0') byte = 'x';
    }
    return bytes;
}

enum class Content { RandomBytes, RandomBytesWithoutCtrlZ, SingleLine, Directory, Unreadable };

// What the run must come to.
enum class Outcome {
    Report,         // the report with the case's message
    RunsOn,         // the welcome screen, then the door's usual run to its end
    ReportOrRunsOn  // random bytes: the report when items or lines run out before the first Ctrl-Z, else RunsOn
};

struct BadFileCase {
    const char* name;
    const char* file;  // the file replaced; the other one is good
    Content content;
    Outcome outcome;
    const char* message;  // for a report
};

void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const BadFileCase badFileCases[] = {
    // With seed 1991 an early Ctrl-Z ends either file before its last item or line: the report.
    {"RandomConfig",              "QGATE.CFG", Content::RandomBytes,             Outcome::ReportOrRunsOn, "Input past end of file"},
    {"RandomDropFile",            "DOOR.SYS",  Content::RandomBytes,             Outcome::ReportOrRunsOn, "Input past end of file"},
    {"RandomConfigWithoutCtrlZ",  "QGATE.CFG", Content::RandomBytesWithoutCtrlZ, Outcome::RunsOn,         nullptr},
    {"RandomDropFileWithoutCtrlZ","DOOR.SYS",  Content::RandomBytesWithoutCtrlZ, Outcome::RunsOn,         nullptr},
    // A 5 MB item or line is far over the longest text: error 14 at its read.
    {"SingleLineConfig",          "QGATE.CFG", Content::SingleLine,              Outcome::Report,         "Out of string space"},
    {"SingleLineDropFile",        "DOOR.SYS",  Content::SingleLine,              Outcome::Report,         "Out of string space"},
    {"DirectoryConfig",           "QGATE.CFG", Content::Directory,               Outcome::Report,         "Path/File access error"},
    {"DirectoryDropFile",         "DOOR.SYS",  Content::Directory,               Outcome::Report,         "Path/File access error"},
    {"UnreadableConfig",          "QGATE.CFG", Content::Unreadable,              Outcome::Report,         "Path/File access error"},
    {"UnreadableDropFile",        "DOOR.SYS",  Content::Unreadable,              Outcome::Report,         "Path/File access error"},
};
// clang-format on

// The nobody user: who runs the door when the test runs as root, which reads a file of mode 000 anyway.
constexpr const char* setprivProgram = "/usr/bin/setpriv";
constexpr const char* nobodyId = "65534";

// The door's peak resident memory in kB (VmHWM), or nothing once it has gone.
std::optional<long> peakMemoryKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

const std::regex reportRow("(.*) in module QGATE    at address [0-9A-F]{4}:[0-9A-F]{4} *");
const std::string keyPrompt = "Hit any key to return to system";
const std::string welcomeLine = "Welcome to Quillgate! v5.50 Public Release";
const std::string protocolPrompt = "Enter Desired Protocol [Z,Y,P]:";

class BadFilesE2eTest : public ::testing::TestWithParam<BadFileCase> {
  protected:
    // Starts the door on the files and waits until it stops at a prompt: the report's
    // key wait, or the welcome screen's attention prompt. Gives true for the report.
    std::optional<bool> startDoor(const LaunchOptions& options) {
        if (!session_.start(options)) return std::nullopt;
        if (!session_.waitUntil(
                [this] {
                    return session_.screenContains(keyPrompt) ||
                           (session_.screenContains(welcomeLine) && session_.cell(18, 18).text != " ");
                },
                "the report's key prompt or the welcome screen's attention prompt", std::chrono::seconds(30))) {
            return std::nullopt;
        }
        return session_.screenContains(keyPrompt);
    }

    // The report's message on row 2 (nothing was drawn before it), the key prompt on row 4.
    std::string reportedMessage() {
        std::smatch match;
        const std::string shown = session_.rowText(2);
        if (!std::regex_match(shown, match, reportRow)) {
            ADD_FAILURE() << "no report on row 2\n" << session_.screenDump();
            return {};
        }
        EXPECT_EQ(session_.rowText(4), keyPrompt + std::string(screenColumns - keyPrompt.size(), ' '));
        return match[1].str();
    }

    // Keys until the door ends: during the report's key wait, or through the attention
    // prompts to the protocol prompt, which "n" ends.
    void endWithKeys(bool atReport) {
        if (!atReport) {
            session_.sendKeys(" ");
            if (!session_.waitUntil([this] { return !session_.screenContains(welcomeLine); }, "the clock screen"))
                return;
            session_.sendKeys(" ");
            if (!session_.waitUntil([this] { return session_.screenContains(protocolPrompt); }, "the protocol prompt",
                                    std::chrono::seconds(15))) {
                return;
            }
            session_.sendKeys("n\r");
        }
        // Keys typed during the short pause before the key wait are discarded: type until it ends.
        for (int attempt = 0; attempt < 20 && session_.running(); ++attempt) {
            if (atReport) session_.sendKeys("x");
            session_.pump(std::chrono::milliseconds(250));
        }
        EXPECT_EQ(session_.waitForExit(), (ExitStatus{false, 0})) << "the door crashed or did not end";
        EXPECT_TRUE(session_.modesRestored());
    }

    PtySession session_;
};

// The door's peak memory at the same prompt with good files: what every run needs anyway.
long baselineKilobytes(bool atReport) {
    FileSet files{{"DOOR.SYS", dropFile()}};
    if (!atReport) files["QGATE.CFG"] = configFile;  // without it: "File not found"
    TempDirectory directory(files);
    PtySession session;
    EXPECT_TRUE(session.start(doorLaunch(directory.path(), Charset::Utf8)));
    const std::string wanted = atReport ? keyPrompt : welcomeLine;
    EXPECT_TRUE(session.waitUntil(
        [&] { return session.screenContains(wanted) && (atReport || session.cell(18, 18).text != " "); },
        "the baseline's prompt"));
    const long peak = peakMemoryKilobytes(session.pid()).value_or(0);
    session.hangUp();
    session.waitForExit();
    return peak;
}

TEST_P(BadFilesE2eTest, EndsWithItsReportOrRunsOnWithinBoundedMemory) {
    const BadFileCase& c = GetParam();
    FileSet files{{"QGATE.CFG", configFile}, {"DOOR.SYS", dropFile()}};
    files.erase(c.file);
    TempDirectory directory(files);
    const fs::path badPath = directory.path() / c.file;
    LaunchOptions options = doorLaunch(directory.path(), Charset::Utf8);

    std::size_t size = 0;
    switch (c.content) {
        case Content::RandomBytes:
            directory.writeFile(c.file, randomBytes(tenMegabytes, 1991));
            size = tenMegabytes;
            break;
        case Content::RandomBytesWithoutCtrlZ:
            directory.writeFile(c.file, randomBytesWithoutCtrlZ(tenMegabytes, 1991));
            size = tenMegabytes;
            break;
        case Content::SingleLine:
            directory.writeFile(c.file, singleLine(fiveMegabytes, 907));
            size = fiveMegabytes;
            break;
        case Content::Directory: fs::create_directory(badPath); break;
        case Content::Unreadable:
            directory.writeFile(c.file, c.file == std::string("QGATE.CFG") ? configFile : dropFile());
            fs::permissions(badPath, fs::perms::none);
            if (geteuid() == 0) {
                // Root reads a file of mode 000: the door runs as nobody, in a directory nobody may enter.
                if (access(setprivProgram, X_OK) != 0) GTEST_SKIP() << "running as root without " << setprivProgram;
                fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
                options.arguments = {std::string("--reuid=") + nobodyId, std::string("--regid=") + nobodyId,
                                     "--clear-groups", options.program};
                options.program = setprivProgram;
            }
            break;
    }

    const std::optional<bool> atReport = startDoor(options);
    ASSERT_TRUE(atReport);
    const std::optional<long> peak = peakMemoryKilobytes(session_.pid());
    ASSERT_TRUE(peak) << "the door has gone";

    switch (c.outcome) {
        case Outcome::Report:
            ASSERT_TRUE(*atReport) << "no report\n" << session_.screenDump();
            EXPECT_EQ(reportedMessage(), c.message);
            break;
        case Outcome::RunsOn: ASSERT_FALSE(*atReport) << "a report\n" << session_.screenDump(); break;
        case Outcome::ReportOrRunsOn:
            if (*atReport) {
                EXPECT_EQ(reportedMessage(), c.message);
            }
            break;
    }
    if (!*atReport) {
        EXPECT_EQ(session_.rowText(4).find(welcomeLine), 14u) << session_.screenDump();
    }

    // Bounded by the file's size: what the same prompt needs with good files, plus at
    // most three times the file (a growing text and the copy made of it; under
    // AddressSanitizer the grown-out buffers stay in its quarantine), plus 4 MB.
    const long baseline = baselineKilobytes(*atReport);
    const long allowance = static_cast<long>(3 * size / 1024) + 4096;
    EXPECT_LE(*peak, baseline + allowance)
        << "peak " << *peak << " kB, baseline " << baseline << " kB, file " << size / 1024 << " kB";
    RecordProperty("peak_kB", std::to_string(*peak));
    RecordProperty("baseline_kB", std::to_string(baseline));

    endWithKeys(*atReport);
}

// A drop file with one line of 64 MB, read by a door that may take far less
// memory: the text runs out of memory while it grows, which is error 14 at
// the place of the file stage, with the usual end.
constexpr std::size_t hugeLineSize = 64 * 1024 * 1024;

// The door started under a memory limit. AddressSanitizer needs terabytes of
// address space for itself, and its operator new aborts rather than throw
// when its own allocation limit is reached: there the tests are skipped.
LaunchOptions underMemoryLimit(const fs::path& directory) {
    LaunchOptions options = doorLaunch(directory, Charset::Utf8);
    options.arguments = {"-c", "ulimit -v 40000 && exec \"$0\"", options.program};
    options.program = "/bin/sh";
    return options;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "no memory limit can be set under AddressSanitizer"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

std::string hugeLineDropFile() { return "COM1:\r\n" + std::string(hugeLineSize, 'x') + "\r\n" + dropFileLines(18); }

const std::string outOfMemoryReport = "Out of string space in module QGATE    at address ";

TEST(OutOfMemoryE2eTest, ReportIsError14AtTheFileStageAndTheDoorEndsWithStatus0) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    TempDirectory directory({{"QGATE.CFG", configFile}});
    directory.writeFile("DOOR.SYS", hugeLineDropFile());
    PtySession session;
    ASSERT_TRUE(session.start(underMemoryLimit(directory.path())));
    ASSERT_TRUE(session.waitUntil([&] { return session.screenContains(keyPrompt); }, "the report's key prompt",
                                  std::chrono::seconds(30)));
    // Each row the report reaches is erased (EL) before its text.
    const std::regex report(
        "\r\n\x1B\\[KOut of string space in module QGATE    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n\x1B\\[K"
        "(\x1B\\[[0-9]+;[0-9]+H)?\r\n\x1B\\[KHit any key to return to system");
    EXPECT_TRUE(std::regex_search(session.rawOutput(), report)) << ::testing::PrintToString(session.rawOutput());
    EXPECT_EQ(session.rowText(2).substr(0, outOfMemoryReport.size()), outOfMemoryReport) << session.screenDump();
    typeUntilTheDoorEnds(session);
    expectCleanExit(session);
}

TEST(OutOfMemoryE2eTest, ReportToAFileIsExactlyTheLineOfError14) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    TempDirectory directory({{"QGATE.CFG", configFile}});
    directory.writeFile("DOOR.SYS", hugeLineDropFile());
    PtySession session;
    LaunchOptions options = underMemoryLimit(directory.path());
    options.output = StreamTarget::File;
    ASSERT_TRUE(session.start(options));
    const auto status = session.waitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{false, 0}));
    const std::regex exactReport("\r\nOut of string space in module QGATE    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    const std::string written = session.streamOutput();
    EXPECT_TRUE(std::regex_match(written, exactReport)) << "stream: " << ::testing::PrintToString(written);
    EXPECT_TRUE(session.modesRestored());
}

// The same drop file without a memory limit: the door holds no more of the
// 64 MB line than its longest text, so it ends with error 14 at that read
// having taken no more memory than the same report with good files.
TEST(LongLineE2eTest, LineOf64MegabytesIsError14WithinTheMemoryOfGoodFiles) {
    TempDirectory directory({{"QGATE.CFG", configFile}});
    directory.writeFile("DOOR.SYS", hugeLineDropFile());
    PtySession session;
    ASSERT_TRUE(session.start(doorLaunch(directory.path(), Charset::Utf8)));
    ASSERT_TRUE(
        session.waitUntil([&] { return session.screenContains(keyPrompt) || session.screenContains(welcomeLine); },
                          "the report's key prompt or the welcome screen", std::chrono::seconds(30)));
    const std::optional<long> peak = peakMemoryKilobytes(session.pid());
    ASSERT_TRUE(peak) << "the door has gone";
    const long baseline = baselineKilobytes(true);
    EXPECT_LE(*peak, baseline + 1024) << "peak " << *peak << " kB, baseline " << baseline << " kB";
    RecordProperty("peak_kB", std::to_string(*peak));
    RecordProperty("baseline_kB", std::to_string(baseline));
    const bool atReport = session.screenContains(keyPrompt);
    EXPECT_TRUE(atReport) << session.screenDump();
    EXPECT_EQ(session.rowText(2).substr(0, outOfMemoryReport.size()), outOfMemoryReport) << session.screenDump();
    if (!atReport) {
        session.hangUp();
        session.waitForExit();
        return;
    }
    typeUntilTheDoorEnds(session);
    expectCleanExit(session);
}

INSTANTIATE_TEST_SUITE_P(BadFiles, BadFilesE2eTest, ::testing::ValuesIn(badFileCases),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qgate::e2e
