// A caller who hangs up, at every stage of the door and in each of the ways a
// hang-up reaches it: the door ends at once through its normal end, with exit status
// 0, the terminal restored where it is still open, and no process of its own left.
// The stages include the reading of its files, with a DOOR.SYS that a read could
// never finish: a FIFO without a writer, /dev/zero, a sparse file of 8 GiB.
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/transfer_support.h"

namespace qgate::e2e {
namespace {

enum class Stage {
    DropFileFifo,
    DropFileDevice,
    DropFileHuge,
    WelcomePrompt,
    ClockWait,
    SecondPrompt,
    ReplyPrompt,
    KeyWait,
    Transfer,
    ErrorKeyWait,
};

enum class Delivery {
    HangupSignal,     // SIGHUP with the pty still open, as Synchronet and ENiGMA send it
    TerminateSignal,  // SIGTERM, as Maximus sends it
    InterruptSignal,  // SIGINT from a process
    LineClosed,       // the pty's master closed: the kernel's SIGHUP, then end of input
};

// A value of the test's table with the name its cases are given.
template <typename Value>
struct Named {
    Value value;
    const char* name;
};

template <typename Value>
void PrintTo(const Named<Value>& named, std::ostream* out) {
    *out << named.name;
}

// clang-format off
const Named<Stage> stages[] = {
    {Stage::DropFileFifo,   "DropFileFifo"},
    {Stage::DropFileDevice, "DropFileDevice"},
    {Stage::DropFileHuge,   "DropFileHuge"},
    {Stage::WelcomePrompt, "WelcomePrompt"},
    {Stage::ClockWait,     "ClockWait"},
    {Stage::SecondPrompt,  "SecondPrompt"},
    {Stage::ReplyPrompt,   "ReplyPrompt"},
    {Stage::KeyWait,       "KeyWait"},
    {Stage::Transfer,      "Transfer"},
    {Stage::ErrorKeyWait,  "ErrorKeyWait"},
};
// clang-format on

// clang-format off
const Named<Delivery> deliveries[] = {
    {Delivery::HangupSignal,    "BySighup"},
    {Delivery::TerminateSignal, "BySigterm"},
    {Delivery::InterruptSignal, "BySigint"},
    {Delivery::LineClosed,      "ByLineClosed"},
};
// clang-format on

constexpr const char* pidFile = "transfer.pids";

// A transfer program that never ends by itself: it starts a child that ignores
// hang-up and termination (so only a kill ends it), notes both pids and waits.
std::string stubbornTransfer(const std::filesystem::path& directory) {
    const std::string pids = (directory / pidFile).string();
    return "#!/bin/sh\n"
           "(trap '' HUP TERM; exec sleep 30) &\n"
           "echo $! >>'" +
           pids +
           "'\n"
           "echo $$ >>'" +
           pids +
           "'\n"
           "wait\n";
}

// The door's directory: its two files (QGATE.CFG missing for the error's key wait),
// a file list, and the stubborn transfer program as bin/dsz.
class HangupRun {
  public:
    explicit HangupRun(Stage stage) {
        if (stage != Stage::ErrorKeyWait) {
            directory_.writeFile("QGATE.CFG", transferConfig((directory_.path() / "send.lst").string(), "1"));
        }
        const std::filesystem::path dropFile = directory_.path() / "DOOR.SYS";
        switch (stage) {
            case Stage::DropFileFifo: EXPECT_EQ(mkfifo(dropFile.c_str(), 0600), 0); break;
            case Stage::DropFileDevice: std::filesystem::create_symlink("/dev/zero", dropFile); break;
            case Stage::DropFileHuge:
                // The first line, then 8 GiB of a hole: NUL bytes, which the reader drops.
                directory_.writeFile("DOOR.SYS", "COM1:\r\n");
                std::filesystem::resize_file(dropFile, 8ull << 30);
                break;
            default: directory_.writeFile("DOOR.SYS", transferDropFile("38400"));
        }
        directory_.writeFile("send.lst", fileList({directory_.path() / "send.lst"}));
        const std::filesystem::path bin = directory_.path() / "bin";
        std::filesystem::create_directory(bin);
        directory_.writeFile("bin/dsz", stubbornTransfer(directory_.path()));
        std::filesystem::permissions(bin / "dsz", std::filesystem::perms::owner_all);
    }

    LaunchOptions launch(Stage stage) const {
        LaunchOptions options = doorLaunch(directory_.path(), Charset::Utf8);
        options.environmentAdditions["PATH"] = pathWith(directory_.path() / "bin");
        // A modifier key alone ends the clock's wait but leaves no key for the second
        // prompt; only the kitty keyboard protocol reports one.
        if (stage == Stage::SecondPrompt) options.terminal.kittyKeyboard = KittyKeyboard::Supported;
        return options;
    }

    const std::filesystem::path& path() const { return directory_.path(); }

    std::vector<pid_t> transferPids() const {
        std::vector<pid_t> pids;
        std::ifstream file(directory_.path() / pidFile);
        for (pid_t pid = 0; file >> pid;) pids.push_back(pid);
        return pids;
    }

  private:
    TempDirectory directory_;
};

const std::string keyPrompt = "                 Press any key when ready for Zmodem download";
constexpr std::string_view leftShiftPress = "\x1B[57441;2u";  // kitty: Left Shift (57441) going down

// The process holds the file open.
bool holdsOpen(pid_t pid, const std::filesystem::path& file) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == file) return true;
    }
    return false;
}

// Takes the door to the stage, answering every prompt before it; a key during the
// clock's wait ends the wait, and the second prompt takes that key.
void reachStage(PtySession& session, const HangupRun& run, Stage stage) {
    const auto shown = [&](const std::string& text) {
        return session.waitUntil([&] { return session.screenContains(text); }, "\"" + text + "\"");
    };
    if (stage == Stage::DropFileFifo || stage == Stage::DropFileDevice) {
        // Refused at the open, which does not wait for a writer or read a device.
        ASSERT_TRUE(shown("Path/File access error"));
        ASSERT_TRUE(shown("Hit any key to return to system"));
        return;
    }
    if (stage == Stage::DropFileHuge) {
        ASSERT_TRUE(session.waitUntil([&] { return holdsOpen(session.pid(), run.path() / "DOOR.SYS"); },
                                      "the door reading DOOR.SYS"));
        return;
    }
    if (stage == Stage::ErrorKeyWait) {
        ASSERT_TRUE(shown("Hit any key to return to system"));
        // Past the short pause before the wait for the key.
        session.pump(std::chrono::milliseconds(400));
        return;
    }
    ASSERT_TRUE(waitForWelcomePrompt(session));
    if (stage == Stage::WelcomePrompt) return;
    session.sendKeys(" ");
    ASSERT_TRUE(waitForClockScreen(session));
    if (stage == Stage::ClockWait) return;
    if (stage == Stage::SecondPrompt) {
        session.sendKeys(leftShiftPress);
        ASSERT_TRUE(shown("Press any key to see newuser statistics"));
        return;
    }
    session.sendKeys(" ");
    ASSERT_TRUE(shown(menuPrompt));
    if (stage == Stage::ReplyPrompt) return;
    session.sendKeys("z\r");
    ASSERT_TRUE(shown(keyPrompt));
    if (stage == Stage::KeyWait) return;
    session.sendKeys(" ");
    ASSERT_TRUE(session.waitUntil([&] { return run.transferPids().size() == 2; }, "the transfer program to start"));
}

void deliver(PtySession& session, Delivery delivery) {
    switch (delivery) {
        case Delivery::HangupSignal: session.sendSignal(SIGHUP); return;
        case Delivery::TerminateSignal: session.sendSignal(SIGTERM); return;
        case Delivery::InterruptSignal: session.sendSignal(SIGINT); return;
        case Delivery::LineClosed: session.hangUp(); return;
    }
}

using HangupCase = std::tuple<Named<Stage>, Named<Delivery>>;

class HangupTest : public ::testing::TestWithParam<HangupCase> {};

TEST_P(HangupTest, DoorEndsAtOnceAndCleanly) {
    const Stage stage = std::get<0>(GetParam()).value;
    const Delivery delivery = std::get<1>(GetParam()).value;
    HangupRun run(stage);
    PtySession session;
    ASSERT_TRUE(session.start(run.launch(stage)));
    const pid_t door = session.pid();
    reachStage(session, run, stage);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session.running());
    if (stage == Stage::Transfer) {
        // The look at the processes sees the transfer's: the shell, its child and the interpreter.
        for (const pid_t pid : run.transferPids()) ASSERT_TRUE(processRunning(pid)) << pid;
        ASSERT_GE(processesOf(door).size(), 2u) << describe(processesOf(door));
    }

    const auto delivered = std::chrono::steady_clock::now();
    deliver(session, delivery);
    // The door ends well within a second; the bound here is generous, since a
    // machine under heavy load may hold any process back that long. It checks
    // that the door ends by itself: the stubborn transfer program would outlive it.
    constexpr auto endBound = std::chrono::seconds(5);
    const auto status = session.waitForExit(endBound);
    ASSERT_TRUE(status.has_value()) << "the door was still running " << endBound.count() << " s after the hang-up";
    RecordProperty("end_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - delivered)
                                                .count()));
    EXPECT_EQ(*status, (ExitStatus{false, 0}));

    EXPECT_TRUE(processesOf(door).empty()) << "left behind:" << describe(processesOf(door));
    for (const pid_t pid : run.transferPids()) {
        EXPECT_FALSE(processRunning(pid))
            << "transfer process " << pid << " still runs:" << describe({ProcessInfo{pid}});
    }
    if (delivery != Delivery::LineClosed) {
        EXPECT_TRUE(session.modesRestored());
    }
}

INSTANTIATE_TEST_SUITE_P(Hangup, HangupTest,
                         ::testing::Combine(::testing::ValuesIn(stages), ::testing::ValuesIn(deliveries)),
                         [](const ::testing::TestParamInfo<HangupCase>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// Whether the process waits in ppoll without a time-out: the door's wait for room to
// write (its other waits for input have a deadline while a prompt is drawn).
bool waitsWithoutDeadline(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, descriptors, count, timeout;
    file >> number >> descriptors >> count >> timeout;
    return number == std::to_string(SYS_ppoll) && timeout == "0x0";
}

// A caller whose client stops reading: the door's frames fill the pty until its
// writes cannot go on, and then the caller hangs up. The door ends within about a
// second even then, though the write it is in would never finish.
TEST(HangupWhileWriting, DoorEndsWhenTheCallerStoppedReadingAndHangsUp) {
    TempDirectory directory(fixtureFiles("synchronet-52"));
    PtyProcess door;
    ASSERT_TRUE(door.start(doorLaunch(directory.path(), Charset::Utf8)));
    // Nothing is read from the pty: the start's questions go unanswered, and the
    // welcome prompt's frames pile up until the pty takes no more and the door's
    // write waits for room.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int blockedSamples = 0;
    while (blockedSamples < 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the door's writes never waited for room";
        ASSERT_TRUE(door.running());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        blockedSamples = waitsWithoutDeadline(door.pid()) ? blockedSamples + 1 : 0;
    }
    const auto hungUp = std::chrono::steady_clock::now();
    door.sendSignal(SIGHUP);
    constexpr auto endBound = std::chrono::seconds(5);
    while (door.running() && std::chrono::steady_clock::now() - hungUp < endBound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(door.running()) << "the door was still running " << endBound.count() << " s after the hang-up";
    RecordProperty(
        "end_ms",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hungUp).count()));
    EXPECT_EQ(door.exitStatus(), (ExitStatus{false, 0}));
}

}  // namespace
}  // namespace qgate::e2e
