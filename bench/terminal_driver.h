// A program run on a pseudo-terminal and read back like a terminal that answers the
// door's queries: CPR, DA1 and every status request, the moment the reader reaches them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qgate::bench {

using Clock = std::chrono::steady_clock;

constexpr std::size_t notFound = std::string::npos;

// The output as a terminal parses it: one control sequence at a time, across reads.
struct OutputScan {
    enum class State { Text, Escape, ControlSequence };
    State state = State::Text;
    std::size_t sequenceStart = 0;
    Clock::time_point sequenceStartTime{};
    std::string parameters;  // private marker, parameters and intermediates of the sequence being read

    long statusRequests = 0;  // DSR 5: one per frame of the paced door
    // Each DSR 5: where it begins in the output and when its last byte was read.
    std::vector<std::pair<std::size_t, Clock::time_point>> statusRequestReads;
    Clock::time_point readTime{};  // of the read being parsed
    long bellBytes = 0;            // BEL outside control sequences
    // SGR with other parameters than the SGR before it: each pass of an attention prompt
    // draws its line in a colour of its own, however the renderer reaches its cells.
    long colourChanges = 0;
    std::string lastSgrParameters;

    std::size_t lastSgrStart = notFound;
    std::size_t lastSgrEnd = notFound;
    Clock::time_point lastSgrStartTime{};

    // The first CUP off the prompt's row or ED from `watchFrom` on starts a new screen;
    // an SGR right before it belongs to it.
    std::size_t watchFrom = notFound;
    std::size_t screenStart = notFound;
    Clock::time_point screenStartTime{};
};

class TerminalScreen;

// Answers to DA1: a VT100 with advanced video, and SyncTERM's CTerm ("CTerm" in decimal
// character codes, then its version), which BBS doors take for an ANSI-BBS terminal.
inline constexpr std::string_view vt100Attributes = "\x1B[?1;2c";
inline constexpr std::string_view ctermAttributes = "\x1B[=67;84;101;114;109;1;332c";

// Input written as fast as the pty takes it, while the output is read: a paste.
struct InputFeed {
    std::string pattern;  // repeated until `total` bytes have gone
    std::size_t total = 0;
    std::size_t sent = 0;
    Clock::time_point finished{};  // when the last byte went
    bool pending() const { return sent < total; }
};

struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    bool outputEnded = false;  // EOF or EIO: every slave descriptor is closed
    Clock::time_point started{};
    Clock::time_point outputEndTime{};
    Clock::time_point lastOutputTime{};  // the read of the last byte so far
    std::string output;
    OutputScan scan;
    bool answersStatus = true;                      // false: a terminal that answers CPR and DA1 but never DSR 5
    bool answersNothing = false;                    // true: a terminal that answers no query at all
    std::string deviceAttributes{vt100Attributes};  // the answer to DA1
    TerminalScreen* screen = nullptr;               // when set, every byte read is drawn on it
    InputFeed feed;
    // A long link: every answer is written this long after its query was read.
    Clock::duration answerDelay{};
    std::vector<std::pair<Clock::time_point, std::string>> delayedAnswers;  // when each goes, in order
    // A link that stops once: on reading status request number `stallAtRequest` (counted
    // from 1) it carries nothing for `stall`, and the answer to that request goes after it.
    long stallAtRequest = 0;
    Clock::duration stall{};
    Clock::time_point stalledUntil{};
    Clock::time_point stalledAnswerWritten{};  // when the answer held by the stall went
    // Bytes the program has written (its write(2) count, /proc/PID/io) and the reader not
    // yet read: the most seen before any read. -1 when the kernel does not tell.
    long mostQueued = -1;
};

// How the reader takes the output: as fast as it comes, or as a slow serial link does.
struct ReadPace {
    double bytesPerSecond = 0;  // 0: as fast as possible
    std::size_t slice = 16;     // the most one read takes on a slow link
    double credit = 0;
    Clock::time_point refilled{};
    // The first bytes of the run that pass at once whatever the rate, as a FIFO, a modem's
    // buffer or a TCP window lets them; then the rate alone. Beyond one slice, an idle
    // link banks nothing.
    std::size_t burst = 0;
};

inline ReadPace fastReader() { return {}; }
inline ReadPace serialLink(double bytesPerSecond) { return ReadPace{bytesPerSecond, 16, 0, {}, 0}; }
// `burst` bytes at once, then `bytesPerSecond`.
inline ReadPace bufferedLink(double bytesPerSecond, std::size_t burst) {
    return ReadPace{bytesPerSecond, 16, 0, {}, burst};
}

// A fresh directory holding a copy of every file of `demoDirectory`, removed at the end of scope.
struct WorkDirectory {
    explicit WorkDirectory(const std::string& demoDirectory);
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    std::string path;
};

// Starts `program` in `directory` on a new 80x25 pty with a UTF-8 locale.
PtyRun startOnPty(const std::string& program, const std::string& directory);

// One read the pace allows, waiting at most until `deadline`; answers the queries it reads.
void readOnce(PtyRun& run, ReadPace& pace, Clock::time_point deadline);

// One fast read of every run whose output is ready, waiting at most until `deadline`.
void readRuns(std::vector<PtyRun>& runs, Clock::time_point deadline);

// Reads until `done()` holds, the output ends or `deadline` passes; says whether `done()` held.
template <typename Done>
bool readUntil(PtyRun& run, ReadPace& pace, Clock::time_point deadline, Done done) {
    while (!done()) {
        if (run.outputEnded || Clock::now() >= deadline) return done();
        readOnce(run, pace, deadline);
    }
    return true;
}

// Where `text` is first drawn at or after `from` in what has been read: its start and one
// past its end, or notFound for both. A blank of `text` may have been drawn as any run of
// blanks and control sequences (a cell already blank need not be sent, SGR and cursor
// moves come between), so the words of a line are found however the line was drawn.
struct OutputMatch {
    std::size_t start = notFound;
    std::size_t end = notFound;
};
OutputMatch findText(const PtyRun& run, std::string_view text, std::size_t from = 0);

// The start of findText's match, or notFound.
std::size_t findOutput(const PtyRun& run, std::string_view text, std::size_t from = 0);

void sendInput(PtyRun& run, std::string_view bytes);

// User plus system CPU time the process has used so far, in seconds.
double cpuSeconds(pid_t pid);

// CPU time the process has run so far by the scheduler's account (nanoseconds, finer
// than the clock ticks of cpuSeconds), in seconds; -1 when the kernel does not keep it.
double scheduledSeconds(pid_t pid);

// Peak resident set size so far (VmHWM), in KiB; 0 when unknown.
long peakResidentKib(pid_t pid);

// Resident set size now (VmRSS), in KiB; 0 when unknown.
long residentKib(pid_t pid);

// Hangs up (SIGHUP) if the program still runs, drains its last output and reaps it.
rusage endRun(PtyRun& run);

double millisecondsBetween(Clock::time_point from, Clock::time_point to);

}  // namespace qgate::bench
