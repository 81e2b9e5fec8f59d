/*
 * Checks how text files are split into comma-separated items and whole lines, and which error
 * number or place comes back when a read or open is refused. Most tests write bytes to a temporary
 * directory, open them under a number and compare what successive reads return; tables hold the
 * variants. The read position belongs to the open number, so the order of reads within a test
 * matters. Cases that could block, need other user rights or raise a signal run in a child
 * process, which reports through its exit code.
 */
#include "system/item_reader.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/hangup.h"
#include "system/run_end.h"
#include "tests/support/test_support.h"

using namespace std::string_literals;

namespace qgate {
namespace {

namespace fs = std::filesystem;

// Lets one helper or table drive both read functions, so an item case and a line case go through
// the same loop.
enum class Read { Item, Line };

std::string readOne(ItemReader& reader, Read kind, int fileNumber) {
    return kind == Read::Item ? readItem(reader, fileNumber) : readLine(reader, fileNumber);
}

// Every item or line of the bytes, up to the read that raises 62.
std::vector<std::string> readAll(std::string_view bytes, Read kind) {
    // Declared before the reader, so it is destroyed after it, and the file's directory outlives
    // the open handle.
    TemporaryDirectory dir;
    ItemReader reader;
    openForInput(reader, dir.write("input.txt", bytes).string(), 1);
    std::vector<std::string> values;
    // A read that returns takes at least one byte, so n bytes give at most n values and read n + 1
    // has to raise. The bound allows n + 2 reads: "abc" gets five. A reader that never reports the
    // end thus fails the test instead of looping forever.
    for (std::size_t reads = 0; reads <= bytes.size() + 1; ++reads) {
        try {
            values.push_back(readOne(reader, kind, 1));
        } catch (const RunTimeError& error) {
            // An EXPECT and not an ASSERT, because ASSERT needs a function that returns void. With
            // a wrong number the failure is noted and the values so far still go back to the
            // caller for comparison.
            EXPECT_EQ(error.number, 62);
            // The end is final: the next read fails the same way.
            try {
                readOne(reader, kind, 1);
                ADD_FAILURE() << "a read after the end returned";
            } catch (const RunTimeError& again) {
                EXPECT_EQ(again.number, 62);
            }
            closeAllFiles(reader);
            return values;
        }
    }
    ADD_FAILURE() << "more reads than bytes without reaching the end";
    closeAllFiles(reader);
    return values;
}

// The error number that the call raises, or nothing.
template <typename Call>
std::optional<int> errorOf(Call&& call) {
    // Only RunTimeError is turned into a number; another exception type passes through and fails
    // the test. A call that returns gives nullopt, which equals no number, so comparing the result
    // with 52 also catches a missing error.
    try {
        call();
    } catch (const RunTimeError& error) {
        return error.number;
    }
    return std::nullopt;
}

using Values = std::vector<std::string>;

// The bytes are a std::string because some cases contain NUL: with the s suffix the literal keeps
// its full length, where a plain C string would end at the first NUL.
struct ReadCase {
    const char* what;
    std::string bytes;
    Values values;
};

// A terminator belongs to the item before it. In "a," the comma is used up with "a" and nothing is
// left, so there is one item; in "abc,\r\n" the CR LF remains and ends an empty second item.
// Blanks alone make no item at the end of the file, but do when a line end follows. A quote opens
// a quoted item only at its front, so ab"cd" keeps its quotes. LF CR counts as one line end:
// "a\n\rb\n\r" is two items, not four.
TEST(ItemReader, ItemsOfEachFileUpToTheEnd) {
    // clang-format off
    const ReadCase cases[] = {
        {"empty file",                   "",                          {}},
        {"no final line end",            "abc",                       {"abc"}},
        {"a lone CR LF",                 "\r\n",                      {""}},
        {"commas and CR LF",             "a,b\r\nc\r\n",              {"a", "b", "c"}},
        {"comma before the line end",    "abc,\r\n",                  {"abc", ""}},
        {"comma at the end of the file", "a,",                        {"a"}},
        {"two commas",                   ",,",                        {"", ""}},
        {"blanks around a comma",        "  My BBS, Inc.  \r\n",      {"My BBS", "Inc."}},
        {"quotes keep blanks, comma",    "\"  a, b  \"\r\n",          {"  a, b  "}},
        {"text behind closing quote",    "\"abc\"xyz\r\n",            {"abc", "xyz"}},
        {"line end inside quotes",       "\"ab\r\ncd\"\r\n",          {"ab\r\ncd"}},
        {"LF inside quotes",             "\"ab\ncd\"\n",              {"ab\ncd"}},
        {"empty quotes",                 "\"\"\r\n",                  {""}},
        {"unclosed quote",               "\"ab,c\r\nd",               {"ab,c\r\nd"}},
        {"spaces, comma after quote",    "\"a\"   ,b",                {"a", "b"}},
        {"spaces, end after quote",      "\"a\"   ",                  {"a"}},
        {"lone CR after quote",          "\"a\"\rb",                  {"a", "b"}},
        {"LF after quote",               "\"abc\"\nxyz\n",            {"abc", "xyz"}},
        {"LF CR after quote",            "\"abc\"\n\rxyz",            {"abc", "xyz"}},
        {"quote inside an item",         "ab\"cd\",e",                {"ab\"cd\"", "e"}},
        {"quote behind a leading tab",   "\t\"ab\"cd\r\n",            {"ab"}},
        {"Ctrl-Z ends the file",         "ab\x1A" "cd\r\n",           {"ab"}},
        {"Ctrl-Z first",                 "\x1A" "abc\r\n",            {}},
        {"Ctrl-Z inside quotes",         "\"ab\x1A" "cd\"",           {"ab"}},
        {"NUL dropped",                  "a\0b\r\n"s,                 {"ab"}},
        {"NUL inside CR LF",             "a\r\0\nb\r\n"s,             {"a", "b"}},
        {"NUL inside quotes",            "\"a\0b\""s,                 {"ab"}},
        {"tab before, tab behind",       "\tabc\t\r\n",               {"abc\t"}},
        {"spaces behind an item",        "ab   \r\n",                 {"ab"}},
        {"three spaces, end",            "   ",                       {}},
        {"three spaces, CR LF",          "   \r\n",                   {""}},
        {"spaces-only line, then item",  "   \r\nx",                  {"", "x"}},
        {"lone CR ends a line",          "a\rb\r",                    {"a", "b"}},
        {"CR CR LF",                     "a\r\r\nb",                  {"a", "", "b"}},
        {"LF-only lines",                "ab\ncd\n",                  {"ab", "cd"}},
        {"LF LF is an empty line",       "a\n\nb\n",                  {"a", "", "b"}},
        {"LF CR is one line end",        "a\n\rb\n\r",                {"a", "b"}},
        {"CR LF then LF",                "a\r\n\nb",                  {"a", "", "b"}},
        {"LF then CR LF",                "a\n\r\nb",                  {"a", "", "b"}},
        {"mixed LF and CR LF",           "one\r\ntwo\nthree,four\r\n", {"one", "two", "three", "four"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, since the cases share one assertion.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(c.bytes, Read::Item), c.values);
    }
}

// For a line, commas and quotes are ordinary text, so a line end between quotes still splits it.
// Trimming is uneven: spaces and tabs go at the front, but only spaces at the back. "\t Joe\t
// \r\n" loses its last space, stops at the tab and gives "Joe\t". "a\n\r" is one line, because a
// CR left over after the LF would have ended an empty second one.
TEST(ItemReader, LinesOfEachFileUpToTheEnd) {
    // clang-format off
    const ReadCase cases[] = {
        {"empty file",              "",                        {}},
        {"comma kept",              "a, b\r\n",                {"a, b"}},
        {"blanks trimmed",          "  Joe  \r\n",             {"Joe"}},
        {"tabs: front only",        "\t Joe\t \r\n",           {"Joe\t"}},
        {"quotes kept",             "\"City, ST\"\r\n",        {"\"City, ST\""}},
        {"quotes have no meaning",  "\"ab\r\ncd\"",            {"\"ab", "cd\""}},
        {"LF-only lines",           "Tacoma, WA\nx\n",         {"Tacoma, WA", "x"}},
        {"no final line end",       "a\nb",                    {"a", "b"}},
        {"empty LF line",           "a\n\nb\n",                {"a", "", "b"}},
        {"empty CR LF line",        "a\r\n\r\nb",              {"a", "", "b"}},
        {"lone CR",                 "a\r",                     {"a"}},
        {"LF CR",                   "a\n\r",                   {"a"}},
        {"Ctrl-Z",                  "a\x1A" "b\n",             {"a"}},
        {"NUL dropped",             "a\0b\n"s,                 {"ab"}},
        {"spaces only",             "   ",                     {}},
        {"tabs and spaces only",    "\t \t \r\n",              {""}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(c.bytes, Read::Line), c.values);
    }
}

TEST(ItemReader, ItemsAndLinesContinueWhereTheLastReadStopped) {
    TemporaryDirectory dir;
    ItemReader reader;
    // The reads alternate over one position. The item "a" takes its comma, so the line starts at
    // "b" and keeps its own comma; "e" takes the LF, and "f" ends with the file. The fifth read
    // then finds nothing.
    openForInput(reader, dir.write("mixed.txt", "a,b c, d\r\ne\nf").string(), 1);
    EXPECT_EQ(readItem(reader, 1), "a");
    EXPECT_EQ(readLine(reader, 1), "b c, d");
    EXPECT_EQ(readItem(reader, 1), "e");
    EXPECT_EQ(readLine(reader, 1), "f");
    EXPECT_EQ(errorOf([&] { readItem(reader, 1); }), 62);
    closeAllFiles(reader);
}

// Where each read stopped, terminators included, across a block boundary too.
TEST(ItemReader, ConsumedBytesCountTheTerminators) {
    TemporaryDirectory dir;
    ItemReader reader;
    // Longer than a block of 512 bytes, so the count has to carry on when the buffer is refilled,
    // not restart with it.
    const std::string first(600, 'a');
    // The file has 617 bytes: 7 for the first line, 7 for the second, 600 letters at offsets 14 to
    // 613, the CR LF and the final z.
    openForInput(reader, dir.write("counted.txt", "ab,cd\r\n\"q\" ,e\n" + first + "\r\nz").string(), 1);
    EXPECT_EQ(consumedBytes(reader, 1), 0u);
    readItem(reader, 1);
    EXPECT_EQ(consumedBytes(reader, 1), 3u);  // "ab,"
    readItem(reader, 1);
    EXPECT_EQ(consumedBytes(reader, 1), 7u);  // "cd\r\n"
    readItem(reader, 1);
    // The blank and the comma behind the closing quote go with the quoted item: 7 + 3 + 1 + 1 =
    // 12. Left unread, that comma would end an empty item at the next read.
    EXPECT_EQ(consumedBytes(reader, 1), 12u);  // "\"q\" ,"
    readLine(reader, 1);
    EXPECT_EQ(consumedBytes(reader, 1), 14u);  // "e\n"
    readLine(reader, 1);
    // 14 + 600 letters + 2 for the CR LF.
    EXPECT_EQ(consumedBytes(reader, 1), 616u);
    readLine(reader, 1);
    // The last line has no terminator, so only the z is added.
    EXPECT_EQ(consumedBytes(reader, 1), 617u);
    // Asking for the count of a number that isn't open raises the same error as reading from it.
    EXPECT_EQ(errorOf([&] { consumedBytes(reader, 2); }), 52);
    closeAllFiles(reader);
}

// An item has to be gathered over several blocks without losing or repeating bytes at the joins.
// In the last case the text fills the first block exactly, and its comma is the first byte of the
// second.
TEST(ItemReader, ItemsLongerThanTheBuffer) {
    std::string unquoted(1300, 'x');
    std::string quoted;
    // 200 times 5 bytes make 1000 characters, full of commas, blanks and line ends that must stay
    // in the text because they stand between quotes.
    for (int i = 0; i < 200; ++i) quoted += "q, \r\n";
    // clang-format off
    const ReadCase cases[] = {
        {"unquoted over three blocks", unquoted + "\r\nnext",              {unquoted, "next"}},
        {"quoted over two blocks",     "\"" + quoted + "\"\r\nz",          {quoted, "z"}},
        {"item ends at 512",           std::string(512, 'y') + ",z",       {std::string(512, 'y'), "z"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(c.bytes, Read::Item), c.values);
    }
}

TEST(ItemReader, LineEndsAcrossTheBlockBoundary) {
    // The first byte of the line end at offset 505 to 515: the pair splits
    // between two reads of 512 bytes when it starts at 511.
    for (std::size_t at = 505; at <= 515; ++at) {
        SCOPED_TRACE(at);
        std::string text(at, 'a');
        EXPECT_EQ(readAll(text + "\r\nb\r\n", Read::Item), (Values{text, "b"}));
        EXPECT_EQ(readAll(text + "\n\rb", Read::Line), (Values{text, "b"}));
        // After a lone CR the reader has to look at the next byte to rule out a pair. Here that
        // byte is text and must be kept for the next item, even when it comes from a new block.
        EXPECT_EQ(readAll(text + "\rb", Read::Item), (Values{text, "b"}));
        // The byte looked at behind the CR is now the end mark, so the b behind it is never read.
        // The literal is split because a hex escape takes in all hex digits that follow, and b is
        // one.
        EXPECT_EQ(readAll(text + "\r\x1A"
                                 "b",
                          Read::Item),
                  (Values{text}));
        // The opening quote replaces one letter, which keeps the closing quote at the tested
        // offset. The blanks and the comma behind it then fall on either side of the boundary.
        EXPECT_EQ(readAll("\"" + text.substr(1) + "\"  ,b", Read::Item), (Values{text.substr(1), "b"}));
    }
}

// The longest text that the door's strings hold, 32767 bytes, as BASIC's did.
constexpr std::size_t longestText = 32767;

// The limit counts text only: the surrounding quotes, the comma or the line end may come on top of
// 32767 bytes.
TEST(ItemReader, TextsOfTheLongestLengthAreReadWhole) {
    std::string line(longestText, 'm');
    // Replaces a letter, so the length stays at the limit while the line also holds a comma that
    // must not end it.
    line[1000] = ',';
    const std::string item(longestText, 'i');
    const std::string quoted(longestText, 'q');
    // clang-format off
    const ReadCase itemCases[] = {
        {"item, then a line end",  item + "\r\nz",               {item, "z"}},
        {"item at the file's end", item,                          {item}},
        {"item, then a comma",     item + ",z",                   {item, "z"}},
        {"quoted item",            "\"" + quoted + "\"\r\nz",     {quoted, "z"}},
    };
    // clang-format on
    for (const auto& c : itemCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(c.bytes, Read::Item), c.values);
    }
    EXPECT_EQ(readAll(line + "\n", Read::Line), Values{line});
    // Blanks in front are skipped, not held: they count for nothing.
    EXPECT_EQ(readAll(std::string(100000, ' ') + line + "\r\n", Read::Line), Values{line});
}

// One byte more than the longest text is error 14, "Out of string space", at
// the read: the reader holds no more of a line than that, however long it is.
TEST(ItemReader, TextLongerThanTheLongestIs14) {
    // 32768 bytes, the smallest length that is refused.
    const std::string over(longestText + 1, 'o');
    const std::string huge(8 * 1024 * 1024, 'h');
    // clang-format off
    const struct {
        const char* what;
        std::string bytes;
        Read kind;
    } cases[] = {
        {"item, then a line end",   over + "\r\n",               Read::Item},
        {"item at the file's end",  over,                         Read::Item},
        {"quoted item",             "\"" + over + "\"\r\n",       Read::Item},
        {"quoted item left open",   "\"" + over,                  Read::Item},
        {"line with commas",        "a," + over + "\r\n",         Read::Line},
        {"line of 8 MB",            huge,                         Read::Line},
        {"item of 8 MB",            huge,                         Read::Item},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        ItemReader reader;
        openForInput(reader, dir.write("long.txt", c.bytes).string(), 1);
        // The error belongs to the first read. In the case with commas, "a," would be a valid
        // short item, but a line read takes it as part of the text and runs over the limit.
        EXPECT_EQ(errorOf([&] { readOne(reader, c.kind, 1); }), 14);
        closeAllFiles(reader);
    }
}

// An empty name gives 52 even for number 7, which is already open, so the name's form is checked
// before the number's state. A missing file on an open number gives 55 instead, as a later test
// shows.
TEST(ItemReader, BadNameOrNumberIs52) {
    TemporaryDirectory dir;
    // One of the cases appends a NUL and an x to this name. Passed on as a C string it would be
    // cut at the NUL and open this existing file, so the refusal has to come before the system
    // call.
    std::string file = dir.write("file.txt", "x\r\n");
    ItemReader reader;
    openForInput(reader, file, 7);
    // clang-format off
    struct Case { const char* what; std::function<void()> call; } cases[] = {
        {"empty name",           [&] { openForInput(reader, "", 1); }},
        {"empty name, open #",   [&] { openForInput(reader, "", 7); }},
        {"NUL inside the name",  [&] { openForInput(reader, file + "\0x"s, 1); }},
        {"open number 0",        [&] { openForInput(reader, file, 0); }},
        {"open number 256",      [&] { openForInput(reader, file, 256); }},
        {"open number -1",       [&] { openForInput(reader, file, -1); }},
        {"item of unopened 3",   [&] { readItem(reader, 3); }},
        {"item of number 0",     [&] { readItem(reader, 0); }},
        {"line of number 256",   [&] { readLine(reader, 256); }},
        {"line of unopened 8",   [&] { readLine(reader, 8); }},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.call), 52);
    }
    // The refused calls neither added an entry nor disturbed number 7, which still reads from its
    // start.
    EXPECT_EQ(reader.files.size(), 1u);
    EXPECT_EQ(readItem(reader, 7), "x");
    closeAllFiles(reader);
}

// The ends of the valid range, next to the refused 0 and 256. Reading in the opposite order to
// opening shows that the entry is found by its number, not by its place in the list.
TEST(ItemReader, NumbersOneAnd255AreValid) {
    TemporaryDirectory dir;
    ItemReader reader;
    openForInput(reader, dir.write("low.txt", "low").string(), 1);
    openForInput(reader, dir.write("high.txt", "high").string(), 255);
    EXPECT_EQ(readItem(reader, 255), "high");
    EXPECT_EQ(readItem(reader, 1), "low");
    closeAllFiles(reader);
}

TEST(ItemReader, AlreadyOpenNumberIs55BeforeTheNameIsTried) {
    TemporaryDirectory dir;
    std::string file = dir.write("file.txt", "first");
    ItemReader reader;
    openForInput(reader, file, 2);
    EXPECT_EQ(errorOf([&] { openForInput(reader, file, 2); }), 55);
    // On a free number this name would raise 53. Getting 55 shows that the number is tested before
    // the file is looked up.
    EXPECT_EQ(errorOf([&] { openForInput(reader, (dir.path() / "missing").string(), 2); }), 55);
    EXPECT_EQ(reader.files.size(), 1u);
    EXPECT_EQ(readItem(reader, 2), "first");
    closeAllFiles(reader);
}

// The number depends on which part of the path fails. If only the last part is missing, it is 53.
// If an earlier part is missing or isn't a directory, it is 76. A directory where the file should
// be is 75.
TEST(ItemReader, RefusedOpens) {
    TemporaryDirectory dir;
    std::string file = dir.write("plain.txt", "x");
    // Serves two cases: as an existing parent for a missing file, and as a directory opened in
    // place of a file.
    fs::create_directory(dir.path() / "sub");
    // clang-format off
    struct Case { const char* what; std::string name; int number; } cases[] = {
        {"missing file",                 (dir.path() / "missing.txt").string(),          53},
        {"missing file, relative name",  "qgate-no-such-file.cfg",                     53},
        {"missing file in existing dir", (dir.path() / "sub" / "missing").string(),      53},
        {"missing directory",            (dir.path() / "nodir" / "file").string(),       76},
        {"missing directories",          (dir.path() / "a" / "b" / "file").string(),     76},
        {"file used as a directory",     file + "/inner",                              76},
        {"a directory in its place",     (dir.path() / "sub").string(),                  75},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ItemReader reader;
        EXPECT_EQ(errorOf([&] { openForInput(reader, c.name, 1); }), c.number);
        // A failed open must leave no entry behind, or the number would count as taken at the next
        // try.
        EXPECT_TRUE(reader.files.empty());
    }
}

// The nobody user, who reads no file of mode 000.
constexpr uid_t nobodyId = 65534;

// Runs in a child process, as nobody when the test runs as root (who reads a
// file of mode 000 anyway); exits with the number the open raised.
[[noreturn]] void openAsUnprivileged(const std::string& file) {
    // The order matters: groups first, then group id, user id last, because after setuid the
    // process no longer has the right to change its groups. Exit code 1 marks a failed change and
    // can't be mistaken for 75.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobodyId) != 0 || setuid(nobodyId) != 0)) std::_Exit(1);
    int probe = ::open(file.c_str(), O_RDONLY);
    if (probe >= 0) std::_Exit(2);  // this user may read it after all (CAP_DAC_OVERRIDE)
    ItemReader reader;
    // _Exit leaves at once, without the exit handlers and static destructors copied from the test
    // process. The error number fits the 8 bits of an exit status, and 0 means that the open
    // succeeded.
    std::_Exit(errorOf([&] { openForInput(reader, file, 1); }).value_or(0));
}

TEST(ItemReader, UnreadableFileIs75) {
    TemporaryDirectory dir;
    std::string file = dir.write("locked.txt", "secret");
    fs::permissions(file, fs::perms::none);
    // Nobody may pass through the directory to the file.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    // The check forks, so the change of user stays in the child. The empty pattern accepts any
    // output on stderr.
    EXPECT_EXIT(openAsUnprivileged(file), testing::ExitedWithCode(75), "");
}

// Runs in a child process, so that an open that blocks ends with the alarm;
// exits with the number raised, 0 when none was.
[[noreturn]] void openWithinAlarm(const std::string& file) {
    // The alarm's default action kills the process. A blocked open therefore ends by a signal,
    // which ExitedWithCode doesn't accept, and the test fails after 20 seconds instead of hanging.
    alarm(20);
    ItemReader reader;
    std::_Exit(errorOf([&] { openForInput(reader, file, 1); }).value_or(0));
}

// Opening a FIFO without a writer normally waits for one, so the reader must not block before it
// knows the file's type. The other names cover files that open at once or can't be opened at all,
// and they have to give the same number.
TEST(ItemReader, AnythingButARegularFileIs75AtTheOpen) {
    TemporaryDirectory dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path written = dir.path() / "written-fifo";
    ASSERT_EQ(mkfifo(written.c_str(), 0600), 0);
    // The reading end comes first: a non-blocking open for writing fails on a FIFO that nobody
    // reads. Both ends stay open during the cases, so this FIFO has a writer and an open wouldn't
    // wait.
    const int reader = ::open(written.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(written.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const fs::path zero = dir.path() / "zero-link";
    // A link to a device that never runs out of bytes: the type that counts is that of the target,
    // not of the link.
    fs::create_symlink("/dev/zero", zero);
    const fs::path socketPath = dir.path() / "socket";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no final NUL. The structure was zeroed and the last byte is left alone, so the
    // path stays terminated.
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // bind alone creates the socket's entry in the file system, which is all the case needs.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // clang-format off
    struct Case { const char* what; std::string name; } cases[] = {
        {"FIFO without a writer",    fifo.string()},
        {"FIFO with a writer",       written.string()},
        {"link to /dev/zero",        zero.string()},
        {"/dev/null",                "/dev/null"},
        {"socket",                   socketPath.string()},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(openWithinAlarm(c.name), testing::ExitedWithCode(75), "");
    }
    ::close(writer);
    ::close(reader);
    ::close(listening);
}

// Runs in a child process with the hang-up signals held back, as the door
// holds them outside its waits. Reads the first line of a file of 8 GiB,
// nearly all a hole of NUL bytes, then a hang-up comes; exits with 0 when the
// next read took the normal end at once.
[[noreturn]] void hangUpWhileReadingHugeFile(const fs::path& file) {
    alarm(20);  // reading 8 GiB through takes longer
    takeHangupSignals({SIGHUP, SIGTERM, SIGINT});
    ItemReader reader;
    openForInput(reader, file.string(), 2);
    // Proves that reading works before the signal comes. The codes tell the failures apart: 10 for
    // a wrong first line, 11 for a normal end without a noted hang-up, 12 for another exception,
    // 13 for a read that returned.
    if (readLine(reader, 2) != "first") std::_Exit(10);
    // Raised between the two reads, so it is already waiting when the second starts. Without the
    // call to takeHangupSignals its default action would kill the child here.
    std::raise(SIGHUP);
    try {
        // NUL bytes are dropped, so this line never grows towards the length limit and meets no
        // line end. Only a look at the hang-up while the read goes on can stop it early.
        readLine(reader, 2);
    } catch (const NormalEnd&) {
        std::_Exit(hangupRequested() ? 0 : 11);
    } catch (...) {
        std::_Exit(12);
    }
    std::_Exit(13);
}

TEST(ItemReader, HangupWhileReadingAHugeFileTakesTheNormalEnd) {
    TemporaryDirectory dir;
    const fs::path file = dir.write("DOOR.SYS", "first\r\n");
    // Grows the file from 7 bytes to 8 GiB without writing data. The shift needs the ull suffix,
    // as the result doesn't fit an int.
    fs::resize_file(file, 8ull << 30);
    EXPECT_EXIT(hangUpWhileReadingHugeFile(file), testing::ExitedWithCode(0), "");
}

TEST(ItemReader, FailedReadIs75AtTheReadingStatement) {
    // The process's own memory at address 0 opens fine but cannot be read (EIO).
    ItemReader reader;
    // The open has to succeed here, so that the error can only come from the read.
    openForInput(reader, "/proc/self/mem", 4);
    // Taken once and passed on, so the place in the error can be compared with a known one and not
    // with that of the read call.
    CallSite site = CallSite::current();
    try {
        readItem(reader, 4, site);
        ADD_FAILURE() << "the read returned";
    } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, 75);
        EXPECT_EQ(error.place, placeOf(site));
    }
    // A second read fails the same way: a failed read must not be taken for the end of the file,
    // which would raise 62.
    EXPECT_EQ(errorOf([&] { readLine(reader, 4); }), 75);
    closeAllFiles(reader);
}

TEST(ItemReader, ErrorPlaceIsTheCallersStatement) {
    ItemReader reader;
    std::set<std::pair<int, int>> places;
    // Three calls on three lines, so that their places differ.
    const CallSite sites[] = {
        CallSite::current(),
        CallSite::current(),
        CallSite::current(),
    };
    for (const CallSite& site : sites) {
        try {
            // Number 9 is never opened, so the read fails at once and needs no file.
            readLine(reader, 9, site);
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.place, placeOf(site));
            places.insert({error.place.segment, error.place.offset});
        }
    }
    // Three different places also mean that three errors were raised; a read that returned quietly
    // would leave the set smaller.
    EXPECT_EQ(places.size(), 3u);
}

// The position and the buffer belong to the open number, not to the file. Reading the whole line
// through 2 doesn't move 1, which goes on with "two".
TEST(ItemReader, OneFileOpenTwiceIsReadIndependently) {
    TemporaryDirectory dir;
    std::string file = dir.write("shared.txt", "one,two\r\n");
    ItemReader reader;
    openForInput(reader, file, 1);
    openForInput(reader, file, 2);
    EXPECT_EQ(readItem(reader, 1), "one");
    EXPECT_EQ(readLine(reader, 2), "one,two");
    EXPECT_EQ(readItem(reader, 1), "two");
    closeAllFiles(reader);
}

TEST(ItemReader, CloseAllFilesReleasesHandlesAndNumbers) {
    TemporaryDirectory dir;
    std::string file = dir.write("file.txt", "a\r\nb\r\n");
    ItemReader reader;
    openForInput(reader, file, 1);
    openForInput(reader, file, 200);
    std::vector<int> handles;
    // The handles are copied first, because closing empties the list that holds them.
    for (const InputFile& entry : reader.files) handles.push_back(entry.fd);
    closeAllFiles(reader);
    EXPECT_TRUE(reader.files.empty());
    // fcntl returns -1 for a descriptor that isn't open. Nothing is opened between the close and
    // this check, so a descriptor can't have been given out again.
    for (int fd : handles) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
    // The number is free again: a read raises 52, and the open below succeeds instead of raising
    // 55 and starts at the first byte.
    EXPECT_EQ(errorOf([&] { readItem(reader, 1); }), 52);
    openForInput(reader, file, 1);
    EXPECT_EQ(readItem(reader, 1), "a");
    closeAllFiles(reader);
    // Closing with nothing open must be accepted without an error.
    closeAllFiles(reader);
}

}  // namespace
}  // namespace qgate
