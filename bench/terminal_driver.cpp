/*
 * Runs a program on a new pty and plays the terminal at its other end. startOnPty forks the
 * program; readOnce, which readUntil calls in a loop, waits for output at the given pace and
 * passes it to takeOutput, which appends it to run.output and has scanOutput look for queries.
 * Answers go back at once or wait in run.delayedAnswers until a later readOnce finds them due, so
 * the caller must keep reading. findText searches what has been collected. endRun drains and reaps
 * the program and must come last, since it clears the pid and the master descriptor.
 */
#include "bench/terminal_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/terminal_screen.h"

namespace qgate::bench {

namespace {

// Counted from 1, as CUP does. A cursor move to this row is part of drawing the prompt, so it does
// not mark a new screen.
constexpr int promptRow = 18;

// The descriptor must be in blocking mode: a full pty then makes write wait, while EAGAIN would
// end the loop with the rest unsent.
void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return;  // the program has gone: its answers no longer matter
    }
}

// atoi stops at the semicolon, so "18;1" gives 18; an empty parameter or "0" gives 1, the default
// CUP uses.
int firstParameter(const std::string& parameters) {
    int value = std::atoi(parameters.c_str());
    return value < 1 ? 1 : value;
}

// Takes the first match only: once screenStart is set, later sequences leave it alone until it is
// put back to notFound.
void noteScreenStart(OutputScan& scan) {
    if (scan.watchFrom == notFound || scan.screenStart != notFound || scan.sequenceStart < scan.watchFrom) return;
    // lastSgrEnd is one past the final byte, so equality means nothing lies between the two. An
    // SGR "ESC[0m" at 100 ends at 104; an ED beginning at 104 then puts the screen's start at 100,
    // with the time of the read that brought the SGR's ESC.
    bool sgrRightBefore =
        scan.lastSgrEnd == scan.sequenceStart && scan.lastSgrStart != notFound && scan.lastSgrStart >= scan.watchFrom;
    scan.screenStart = sgrRightBefore ? scan.lastSgrStart : scan.sequenceStart;
    scan.screenStartTime = sgrRightBefore ? scan.lastSgrStartTime : scan.sequenceStartTime;
}

// A complete control sequence ending at `end` (one past its final byte).
void onControlSequence(OutputScan& scan, char final, std::size_t end, const PtyRun& run, std::string& answers,
                       bool& stallRequested) {
    const std::string& parameters = scan.parameters;
    // The private marker is the first parameter byte. Without this test "ESC[>4;1m" would count as
    // a colour change.
    bool isPrivate = !parameters.empty() && std::string_view("<=>?").find(parameters[0]) != std::string_view::npos;
    if (isPrivate) return;  // the kitty keyboard query among them: this terminal does not know it
    switch (final) {
        case 'n':  // DSR
            if (parameters == "5") {
                ++scan.statusRequests;
                scan.statusRequestReads.emplace_back(scan.sequenceStart, scan.readTime);
                // The count has already gone up, so 1 means the first request, and the default of
                // 0 never matches.
                if (scan.statusRequests == run.stallAtRequest) stallRequested = true;
                // Answers are only collected here, in the order of their queries; takeOutput
                // decides when they are written.
                if (run.answersStatus && !run.answersNothing) answers += "\x1B[0n";  // operating status: ready
            } else if (parameters == "6" && !run.answersNothing) {
                answers += "\x1B[1;1R";  // CPR: the cursor is home
            }
            break;
        case 'c':  // DA1
            if ((parameters.empty() || parameters == "0") && !run.answersNothing) answers += run.deviceAttributes;
            break;
        case 'H':  // CUP
        case 'f':  // HVP
            // "ESC[H" has no parameters and counts as row 1, so it can start a screen; "ESC[18;1H"
            // cannot.
            if (firstParameter(parameters) != promptRow) noteScreenStart(scan);
            break;
        case 'J':  // ED
            noteScreenStart(scan);
            break;
        case 'm':  // SGR
            if (parameters != scan.lastSgrParameters) {
                ++scan.colourChanges;
                scan.lastSgrParameters = parameters;
            }
            // Recorded for a repeated SGR too: noteScreenStart needs the position of the latest
            // one, whether or not the colour changed.
            scan.lastSgrStart = scan.sequenceStart;
            scan.lastSgrStartTime = scan.sequenceStartTime;
            scan.lastSgrEnd = end;
            break;
        default: break;
    }
}

// Parses the bytes read at `time` that begin at `offset` of the whole output.
void scanOutput(OutputScan& scan, std::string_view bytes, std::size_t offset, Clock::time_point time, const PtyRun& run,
                std::string& answers, bool& stallRequested) {
    // The parser state lives in the scan, so a sequence split between two reads is still
    // recognised. Its start keeps the time of the read that brought its ESC, while readTime is
    // that of the read now being parsed.
    scan.readTime = time;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        switch (scan.state) {
            case OutputScan::State::Text:
                if (byte == 0x1B) {
                    scan.state = OutputScan::State::Escape;
                    scan.sequenceStart = offset + i;
                    scan.sequenceStartTime = time;
                } else if (byte == 0x07) {
                    ++scan.bellBytes;
                }
                break;
            case OutputScan::State::Escape:
                if (byte == '[') {
                    scan.state = OutputScan::State::ControlSequence;
                    scan.parameters.clear();
                } else if (byte == 0x1B) {
                    // A second ESC abandons the first and begins the sequence anew, so the start
                    // moves with it.
                    scan.sequenceStart = offset + i;
                    scan.sequenceStartTime = time;
                } else {
                    scan.state = OutputScan::State::Text;
                }
                break;
            case OutputScan::State::ControlSequence:
                if (byte >= 0x20 && byte <= 0x3F) {
                    scan.parameters += static_cast<char>(byte);
                } else if (byte >= 0x40 && byte <= 0x7E) {
                    scan.state = OutputScan::State::Text;
                    onControlSequence(scan, static_cast<char>(byte), offset + i + 1, run, answers, stallRequested);
                } else if (byte == 0x1B) {
                    scan.state = OutputScan::State::Escape;
                    scan.sequenceStart = offset + i;
                    scan.sequenceStartTime = time;
                } else {
                    scan.state = OutputScan::State::Text;  // a broken sequence: dropped as a terminal does
                }
                break;
        }
    }
}

void refill(ReadPace& pace, Clock::time_point now) {
    // A zero time marks a pace not used yet: the clock starts now and the whole burst is
    // available.
    if (pace.refilled == Clock::time_point{}) {
        pace.refilled = now;
        pace.credit = static_cast<double>(pace.burst);
    }
    double seconds = std::chrono::duration<double>(now - pace.refilled).count();
    pace.refilled = now;
    // A link that had nothing to carry does not bank the time: at most one slice is ever due
    // (the first burst aside, which drains first).
    double most = std::max(static_cast<double>(pace.slice), pace.credit);
    // At 1000 bytes per second, 5 ms add 5 bytes, but a whole idle second still leaves only a
    // slice of 16. While a burst of 500 drains, the cap is the credit itself, so nothing is added
    // until it falls below one slice.
    pace.credit = std::min(most, pace.credit + seconds * pace.bytesPerSecond);
}

// What the program has written so far, by its own write(2) count; -1 when unknown.
long bytesWritten(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/io");
    std::string field;
    long value = 0;
    // The file holds pairs of a name with its colon and a number. If it cannot be opened, the
    // first extraction fails and the result is -1.
    while (file >> field >> value)
        if (field == "wchar:") return value;
    return -1;
}

// Stops at the first answer not yet due, which relies on the queue being in order of time;
// takeOutput never queues one earlier than the last.
void writeDueAnswers(PtyRun& run, Clock::time_point now) {
    auto& delayed = run.delayedAnswers;
    std::size_t due = 0;
    while (due < delayed.size() && delayed[due].first <= now) writeAll(run.master, delayed[due++].second);
    delayed.erase(delayed.begin(), delayed.begin() + static_cast<long>(due));
}

// The maximum for an empty queue lets readOnce take the smaller of this and its deadline without a
// special case.
Clock::time_point nextAnswerDue(const PtyRun& run) {
    return run.delayedAnswers.empty() ? Clock::time_point::max() : run.delayedAnswers.front().first;
}

// Writes as much of the feed as the pty takes now, without waiting.
void pushFeed(PtyRun& run) {
    InputFeed& feed = run.feed;
    // An empty pattern would make the remainder below divide by zero.
    if (!feed.pending() || feed.pattern.empty()) return;
    char chunk[65536];
    std::size_t count = std::min(sizeof chunk, feed.total - feed.sent);
    // The pattern goes on where the last write stopped: with "abc" and 4 bytes sent, the next
    // chunk begins with "b".
    for (std::size_t i = 0; i < count; ++i) chunk[i] = feed.pattern[(feed.sent + i) % feed.pattern.size()];
    int flags = fcntl(run.master, F_GETFL);
    // A blocking write could hang for good: the program may itself be waiting for its output to be
    // read, which happens on this same thread. The old flags come back right after, because
    // writeAll needs a blocking descriptor.
    fcntl(run.master, F_SETFL, flags | O_NONBLOCK);
    ssize_t written = ::write(run.master, chunk, count);
    fcntl(run.master, F_SETFL, flags);
    if (written > 0) feed.sent += static_cast<std::size_t>(written);
    // Cutting the total to what was sent ends pending(), so readOnce stops polling for room to
    // write.
    if (written < 0 && errno != EAGAIN && errno != EINTR) feed.total = feed.sent;  // the program has gone
    if (!feed.pending()) feed.finished = Clock::now();
}

// Takes one read of up to `limit` bytes from a master that poll found ready.
void takeOutput(PtyRun& run, std::size_t limit, ReadPace* pace) {
    // Queued before this read: after a stall, or behind a slow link, all of it waits here.
    long written = bytesWritten(run.pid);
    // With 5000 bytes written and 4200 already read, 800 were waiting. An unknown count leaves the
    // maximum as it was.
    if (written >= 0) run.mostQueued = std::max(run.mostQueued, written - static_cast<long>(run.output.size()));
    char buffer[65536];
    ssize_t count = ::read(run.master, buffer, std::min(limit, sizeof buffer));
    auto readTime = Clock::now();
    if (count <= 0) {
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // Linux reports EIO on the master once the last slave descriptor is closed, so an error
        // here is the normal end as much as a count of 0.
        run.outputEnded = true;
        run.outputEndTime = readTime;
        return;
    }
    if (pace && pace->bytesPerSecond > 0) pace->credit -= static_cast<double>(count);
    run.lastOutputTime = readTime;
    std::size_t offset = run.output.size();
    std::string_view bytes(buffer, static_cast<std::size_t>(count));
    run.output.append(bytes);
    if (run.screen) run.screen->feed(bytes);
    std::string answers;
    bool stallRequested = false;
    scanOutput(run.scan, bytes, offset, readTime, run, answers, stallRequested);
    if (stallRequested) run.stalledUntil = readTime + run.stall;
    // The later of the two times counts, not their sum: a delay of 300 ms and a stall of 1 s give
    // 1 s after the read. All answers from one read share one string, so a stall holds back every
    // one of them.
    Clock::time_point answerAt = std::max(readTime + run.answerDelay, stallRequested ? run.stalledUntil : readTime);
    if (stallRequested) run.stalledAnswerWritten = answerAt;
    // Answers keep their order: none overtakes one held back before it.
    if (!run.delayedAnswers.empty()) answerAt = std::max(answerAt, run.delayedAnswers.back().first);
    if (!answers.empty() && answerAt <= readTime) {
        writeAll(run.master, answers);
    } else if (!answers.empty()) {
        run.delayedAnswers.emplace_back(answerAt, answers);
    }
}

}  // namespace

WorkDirectory::WorkDirectory(const std::string& demoDirectory) {
    // mkdtemp writes the name it chose over the X's, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "qgate-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    // Only regular files directly in the demo directory are copied; subdirectories are left out.
    for (const auto& entry : std::filesystem::directory_iterator(demoDirectory))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), std::filesystem::path(path) / entry.path().filename());
}

WorkDirectory::~WorkDirectory() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

PtyRun startOnPty(const std::string& program, const std::string& directory) {
    PtyRun run;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    // Taken before the fork, so times measured from it include the fork and the exec.
    run.started = Clock::now();
    run.pid = forkpty(&run.master, nullptr, nullptr, &size);
    if (run.pid < 0) throw std::runtime_error("forkpty failed");
    if (run.pid == 0) {
        // The child leaves through _exit so that it does not run the parent's exit handlers or
        // flush its copied buffers. As the directory changes before execl, a relative program path
        // is resolved inside `directory`.
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("TERM", "xterm-256color", 1);
        unsetenv("QGATE_CHARSET");
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return run;
}

void readOnce(PtyRun& run, ReadPace& pace, Clock::time_point deadline) {
    if (run.outputEnded) return;
    auto now = Clock::now();
    writeDueAnswers(run, now);
    // Waking when the next answer is due returns control to the caller's loop, whose next call
    // writes it.
    deadline = std::min(deadline, nextAnswerDue(run));
    if (now < run.stalledUntil) {
        std::this_thread::sleep_until(std::min(run.stalledUntil, deadline));
        pace.refilled = Clock::now();  // a stalled link carries nothing, and banks nothing
        return;
    }
    std::size_t limit = 65536;
    if (pace.bytesPerSecond > 0) {
        refill(pace, now);
        if (pace.credit < 1) {
            // Sleeps just until one whole byte is earned: a credit of 0.4 at 1000 bytes per second
            // waits 0.6 ms. The next call refills and reads.
            auto wait = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>((1 - pace.credit) / pace.bytesPerSecond));
            std::this_thread::sleep_until(std::min(now + wait, deadline));
            return;
        }
        limit = static_cast<std::size_t>(pace.credit);
    }
    // Short polls keep the caller's own deadlines and a slow link's slices on time.
    auto pollEnd = std::min(deadline, now + std::chrono::milliseconds(pace.bytesPerSecond > 0 ? 2 : 50));
    // A deadline already past gives a negative value, which is raised to 0 below because poll
    // takes a negative timeout as no limit.
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(pollEnd - now).count();
    // Room to write is asked for only while a feed is pending; a pty that can take input would
    // otherwise end every poll at once.
    short events = static_cast<short>(POLLIN | (run.feed.pending() ? POLLOUT : 0));
    pollfd output{run.master, events, 0};
    int ready = poll(&output, 1, static_cast<int>(std::max<long long>(0, timeout)));
    if (ready <= 0) return;
    if (output.revents & POLLOUT) pushFeed(run);
    // A hang-up is handled by reading as well: output still queued is collected first, and the
    // read that then fails sets outputEnded.
    if (output.revents & (POLLIN | POLLHUP | POLLERR)) takeOutput(run, limit, &pace);
}

void readRuns(std::vector<PtyRun>& runs, Clock::time_point deadline) {
    std::vector<pollfd> outputs;
    std::vector<PtyRun*> polled;
    for (PtyRun& run : runs) {
        if (run.outputEnded || run.master < 0) continue;
        outputs.push_back(pollfd{run.master, POLLIN, 0});
        // Entry i here belongs to entry i of `outputs`; skipped runs would make an index into
        // `runs` wrong.
        polled.push_back(&run);
    }
    auto now = Clock::now();
    if (outputs.empty()) {
        // With nothing left to poll it still sleeps, so a caller looping on its deadline does not
        // spin.
        std::this_thread::sleep_until(std::min(deadline, now + std::chrono::milliseconds(50)));
        return;
    }
    auto pollEnd = std::min(deadline, now + std::chrono::milliseconds(50));
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(pollEnd - now).count();
    if (poll(outputs.data(), outputs.size(), static_cast<int>(std::max<long long>(0, timeout))) <= 0) return;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].revents & (POLLIN | POLLHUP | POLLERR)) takeOutput(*polled[i], 65536, nullptr);
}

namespace {

// One past the blanks and control sequences (ESC [ ... final) that start at `at`.
std::size_t skipGap(const std::string& output, std::size_t at) {
    while (at < output.size()) {
        if (output[at] == ' ') {
            ++at;
        } else if (output[at] == '\x1B' && at + 1 < output.size() && output[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < output.size() && static_cast<unsigned char>(output[end]) >= 0x20 &&
                   static_cast<unsigned char>(output[end]) <= 0x3F)
                ++end;
            // Stops at the ESC, so text expected after it does not match yet; a later search over
            // more output tries again.
            if (end >= output.size()) return at;  // not read whole yet
            at = end + 1;
        } else {
            return at;
        }
    }
    return at;
}

// One past the drawn `text` when it begins at `at`, or notFound.
std::size_t matchAt(const std::string& output, std::string_view text, std::size_t at) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            while (i < text.size() && text[i] == ' ') ++i;
            // The gap may be empty: "a b" matches "a", a cursor move and "b", and also plain "ab".
            // Control sequences are skipped only at a blank, so one inside a word breaks the
            // match.
            at = skipGap(output, at);
            continue;
        }
        if (at >= output.size() || output[at] != text[i]) return notFound;
        ++at;
        ++i;
    }
    return at;
}

}  // namespace

OutputMatch findText(const PtyRun& run, std::string_view text, std::size_t from) {
    std::string_view firstWord = text.substr(0, text.find(' '));
    // The first word only proposes places and matchAt checks the whole text. Searching "Your
    // choice" in "Your name, Your choice" rejects the first "Your" and accepts the second.
    for (std::size_t at = run.output.find(firstWord, from); at != std::string::npos;
         at = run.output.find(firstWord, at + 1)) {
        std::size_t end = matchAt(run.output, text, at);
        if (end != notFound) return {at, end};
    }
    return {};
}

std::size_t findOutput(const PtyRun& run, std::string_view text, std::size_t from) {
    return findText(run, text, from).start;
}

// Waits until the pty has taken all the bytes and reads nothing meanwhile; a long input can go
// through run.feed, which readOnce writes between its reads.
void sendInput(PtyRun& run, std::string_view bytes) { writeAll(run.master, bytes); }

double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return 0;
    // The program's name stands in parentheses and may hold blanks or parentheses itself, so
    // fields are counted from the last one.
    auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(line.substr(nameEnd + 2));
    std::string field;
    // From the state (field 3) on: utime is field 14, stime field 15.
    for (int number = 3; number < 14 && fields >> field; ++number) {
    }
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    fields >> userTicks >> systemTicks;
    // At 100 ticks per second, 150 user and 50 system ticks give 2 s, and nothing shorter than 10
    // ms shows.
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double scheduledSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanoseconds = 0;
    if (!(file >> nanoseconds)) return -1;
    return static_cast<double>(nanoseconds) / 1e9;
}

namespace {

// `field` includes its colon and must begin the line. atol skips the blanks and stops before the
// unit, so "VmRSS:   5120 kB" gives 5120.
long statusKib(pid_t pid, std::string_view field) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return 0;
}

}  // namespace

long peakResidentKib(pid_t pid) { return statusKib(pid, "VmHWM:"); }

long residentKib(pid_t pid) { return statusKib(pid, "VmRSS:"); }

rusage endRun(PtyRun& run) {
    rusage usage{};
    // Makes a second call harmless, and keeps -1 from kill, which would signal every process it
    // may reach.
    if (run.pid <= 0) return usage;
    if (!run.outputEnded) kill(run.pid, SIGHUP);
    ReadPace drain = fastReader();
    // A program blocked on a full pty cannot exit, so its output is read on, for at most 3 s,
    // before the wait.
    readUntil(run, drain, Clock::now() + std::chrono::seconds(3), [] { return false; });
    int status = 0;
    pid_t reaped = 0;
    auto reapDeadline = Clock::now() + std::chrono::seconds(2);
    // Zero means still running; an error gives -1 and also ends the loop, leaving `usage` as it
    // was.
    while ((reaped = wait4(run.pid, &status, WNOHANG, &usage)) == 0 && Clock::now() < reapDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (reaped == 0) {
        kill(run.pid, SIGKILL);  // it ignored the hang-up
        // SIGKILL cannot be caught or ignored, so this wait may block.
        wait4(run.pid, &status, 0, &usage);
    }
    close(run.master);
    // readRuns passes over a run whose master is negative.
    run.master = -1;
    run.pid = -1;
    return usage;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace qgate::bench
