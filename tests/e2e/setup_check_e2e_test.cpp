// `qgate --check DIRECTORY` as a SysOp runs it: the real binary on a node
// directory, a good one and one with each set-up fault, with a PATH that
// holds stand-ins for dsz (qgate's adapter or another) and lrzsz's senders.
// Its plain-text report names each problem; its exit status is 0 only when a
// caller's Zmodem download would work. And --help, --version, and a BBS's
// own arguments, which the door ignores.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/door_fixtures.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/shell_command.h"

namespace qgate::e2e {
namespace {

namespace fs = std::filesystem;

using Output = support::ShellResult;  // standard output alone
using support::quoted;
using support::runShell;

// A node directory with its PATH: bin/ holds the programs the transfer commands find.
struct Node {
    TempDirectory directory;
    // The initializer reads directory, so directory has to stay declared above bin: members are
    // initialized in the order of their declaration.
    fs::path bin = directory.path() / "bin";

    // Builds a node on which the check finds nothing wrong. The cases below start from it and
    // change only what they test, so a fault added here would show up in nearly all of them.
    Node() {
        fs::create_directories(bin);
        // Five items, one to a line: the fourth is the file list, the fifth the port. The list's
        // name is relative, and the check looks for it in the node directory.
        directory.writeFile("QGATE.CFG", "Door\r\nThe Test Board\r\nJane\r\nsend.lst\r\n1\r\n");
        // 18 lines are the fewest the door accepts; DropFileOf17Lines goes just below that.
        directory.writeFile("DOOR.SYS", dropFileLines(18));
        directory.writeFile("send.lst", "welcome.txt\r\nrules.txt\r\n");
        // 9 bytes with the line end, the size GoodNode expects in the report. rules.txt below has
        // 7, which the case of the list elsewhere expects.
        directory.writeFile("welcome.txt", "Welcome\r\n");
        directory.writeFile("rules.txt", "Rules\r\n");
        // The adapter names its settings (QGATE_SZ); the senders need do nothing here.
        program("dsz", "#!/bin/sh\n# QGATE_SZ, QGATE_SB: the lrzsz senders\n");
        program("sz", "#!/bin/sh\n");
        program("sb", "#!/bin/sh\n");
    }
    // Writes a script into bin/ and makes it executable; without that bit the check does not count
    // it as found, as DszThatCannotRun shows. A second call with the same name replaces the
    // script's text, which is how a case swaps the adapter for another dsz.
    void program(const std::string& name, const std::string& text) const {
        directory.writeFile("bin/" + name, text);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // The name is relative to the node directory, so "bin/dsz" works too. A name that does not
    // exist is no error for fs::remove: a misspelt one would leave the node as it was.
    void remove(const std::string& name) const { fs::remove(directory.path() / name); }
    std::string dir() const { return directory.path().string(); }

    // Runs the real binary with an environment that holds nothing but PATH, and a PATH that holds
    // nothing but bin/, so a dsz or sz installed on the test machine cannot change the result. env
    // looks a bare command name up in that new PATH, so QGATE_BINARY has to be a path with a slash
    // in it.
    Output check(const std::string& arguments = "") const {
        return runShell("env -i PATH=" + quoted(bin) + " " + QGATE_BINARY + " --check " + quoted(directory.path()) +
                        arguments);
    }
};

// One change to a good node and what the report must then say. The exit status is given apart from
// the problems because a problem need not stop a Zmodem download: AdapterWithoutSb has one problem
// and still expects status 0.
struct CheckCase {
    const char* name;
    // Changes only the files on disk, which is why a const Node is enough. It runs before the
    // check is started.
    std::function<void(const Node&)> fault;
    bool downloadWorks;
    std::vector<std::string> problems;  // every problem line, in order; {dir} stands for the node directory
    std::vector<std::string> shows;     // lines the report holds besides
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of CheckCase.
// Failures then show the case's name instead of the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Fills in the node's path, which is known only once the test has made its directory: with /tmp/a,
// "{dir}/bin/dsz" becomes "/tmp/a/bin/dsz". 5 is the length of "{dir}". The search starts from the
// front after each replacement, so the directory's own path must not contain "{dir}", or the loop
// would not end.
std::string withDirectory(std::string text, const std::string& directory) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, directory);
    return text;
}

// Long enough to take the commands over their limit. GoodNode's Zmodem command has 40 bytes, 8 of
// them "send.lst"; the other 32 and these 100 make 132, which is 8 over 124.
const std::string longName(100, 'n');

// The problems are written without the "* " that starts them in the report, since the test cuts it
// off. The lines under shows are whole lines with their leading blanks, so a change in the
// report's column widths has to be made here too.
const CheckCase checkCases[] = {
    {"GoodNode",
     [](const Node&) {},
     true,
     {},
     {"  item 2, BBS name    line 2   \"The Test Board\"", "  item 4, file list   line 4   \"send.lst\"",
      "  line 2, speed                \"9600\"", "  line 10, user name           \"John Doe\"",
      "  \"welcome.txt\": {dir}/welcome.txt, 9 bytes (in the door's directory)",
      "  Zmodem, 40 bytes:   \"dsz ha on port 1 speed 9600 sz @send.lst\"",
      "  Ymodem, 40 bytes:   \"dsz ha on port 1 speed 9600 sb @send.lst\"",
      "  Puma, 40 bytes:     \"puma M- N+ O- R+ X+ P1 E9600 S @send.lst\"",
      "  dsz           {dir}/bin/dsz (qgate's adapter to lrzsz)",
      "  sz            {dir}/bin/sz (the adapter's Zmodem sender)", "No problems found.",
      "A caller's Zmodem download would work."}},
    {"ConfigMissing",
     [](const Node& n) { n.remove("QGATE.CFG"); },
     false,
     {"QGATE.CFG is missing in {dir}"},
     {"QGATE.CFG: {dir}/QGATE.CFG", "File list: not known (QGATE.CFG has no item 4)"}},
    {"ConfigInLowerCase",
     [](const Node& n) { fs::rename(n.directory.path() / "QGATE.CFG", n.directory.path() / "qgate.cfg"); },
     false,
     {"QGATE.CFG is missing in {dir}", "qgate.cfg is there: the door reads only QGATE.CFG in {dir}"},
     {}},
    {"DropFileMissing", [](const Node& n) { n.remove("DOOR.SYS"); }, false, {"DOOR.SYS is missing in {dir}"}, {}},
    {"DropFileInLowerCase",
     [](const Node& n) { fs::rename(n.directory.path() / "DOOR.SYS", n.directory.path() / "door.sys"); },
     false,
     {"DOOR.SYS is missing in {dir}", "door.sys is there: the door reads only DOOR.SYS in {dir}"},
     {}},
    {"DropFileOf17Lines",
     [](const Node& n) { n.directory.writeFile("DOOR.SYS", dropFileLines(17)); },
     false,
     {"DOOR.SYS has 17 lines, the door needs 18"},
     {"DOOR.SYS: {dir}/DOOR.SYS, 17 lines (the door reads 18)"}},
    {"DropFileIsADirectory",
     [](const Node& n) {
         // The file has to go first: create_directories fails where a regular file already has the
         // name.
         n.remove("DOOR.SYS");
         fs::create_directories(n.directory.path() / "DOOR.SYS");
     },
     false,
     {"DOOR.SYS is not a regular file in {dir}"},
     {}},
    {"DropFileLineOverTheLongest",
     [](const Node& n) {
         // The long line is put in front of a complete drop file, so the file has more than the 18
         // lines needed and its length is the only thing to report.
         n.directory.writeFile("DOOR.SYS", "COM1:\r\n" + std::string(40000, 'x') + "\r\n" + dropFileLines(18));
     },
     false,
     {"DOOR.SYS line 2 is over 32767 bytes, the longest the door reads"},
     {}},
    {"ConfigItemOverTheLongest",
     [](const Node& n) { n.directory.writeFile("QGATE.CFG", "Door\r\n" + std::string(40000, 'x') + "\r\n"); },
     false,
     {"QGATE.CFG item 2 is over 32767 bytes, the longest the door reads"},
     {}},
    {"ConfigOfThreeItems",
     [](const Node& n) { n.directory.writeFile("QGATE.CFG", "Door\r\nBoard\r\nJane\r\n"); },
     false,
     {"QGATE.CFG has 3 items, the door needs 5"},
     {"  item 4, file list: missing"}},
    {"CommaSplitsTheBoardsName",
     [](const Node& n) { n.directory.writeFile("QGATE.CFG", "Door\r\nMy BBS, Inc.\r\nJane\r\nsend.lst\r\n1\r\n"); },
     false,
     {"QGATE.CFG line 2: its comma (column 7) makes items 2 \"My BBS\", 3 \"Inc.\"",
      "the file list is missing: {dir}/Jane"},
     {"  item 4, file list   line 3   \"Jane\"", "  item 5, port        line 4   \"send.lst\""}},
    // The port goes to the command as read; the note behind it is never read.
    {"NoteBehindTheFifthItem",
     [](const Node& n) {
         // The comma ends item 5 at "1", so the port is right and the download works. The text
         // behind the comma would be a sixth item, which is reported but costs no exit status.
         n.directory.writeFile("QGATE.CFG", "Door\r\nThe Test Board\r\nJane\r\nsend.lst\r\n1, the port\r\n");
     },
     true,
     {"QGATE.CFG line 5: nothing after its comma (column 2) is read"},
     {"  item 5, port        line 5   \"1\""}},
    // The old README's example with its notes: each note's comma splits its line.
    {"NotesInsideTheFile",
     [](const Node& n) {
         n.directory.writeFile(
             "QGATE.CFG",
             "Door      <- 1: free text, not used\r\nBoard     <- 2: the BBS name\r\n"
             "Jane      <- 3: free text, not used\r\nsend.lst  <- 4: the list\r\n1         <- 5: the port\r\n");
     },
     false,
     {"QGATE.CFG line 1: its comma (column 26) makes items 1 \"Door ...\", 2 \"not used\"",
      "QGATE.CFG line 3: its comma (column 26) makes items 4 \"Jane ...\", 5 \"not used\"",
      "the file list is missing: {dir}/Jane      <- 3: free text"},
     {}},
    {"ListMissing",
     [](const Node& n) { n.remove("send.lst"); },
     false,
     {"the file list is missing: {dir}/send.lst"},
     {}},
    {"ListNamesNoFile",
     [](const Node& n) { n.directory.writeFile("send.lst", "\r\n  \r\n"); },
     false,
     {"the file list names no file: {dir}/send.lst"},
     {}},
    {"ListedFileMissing",
     [](const Node& n) { n.remove("rules.txt"); },
     false,
     {"the file list names \"rules.txt\", not found in {dir}"},
     {"  \"rules.txt\": not found; looked for {dir}/rules.txt"}},
    {"ListedSymbolicLink",
     [](const Node& n) {
         // create_symlink does not replace an existing file, so the real one is removed first. The
         // link leads to welcome.txt, which exists: the link itself is the problem, not a missing
         // target.
         n.remove("rules.txt");
         fs::create_symlink("welcome.txt", n.directory.path() / "rules.txt");
     },
     false,
     {"the file list names a symbolic link: {dir}/rules.txt"},
     {}},
    {"ListedDirectory",
     [](const Node& n) {
         n.remove("rules.txt");
         fs::create_directories(n.directory.path() / "rules.txt");
     },
     false,
     {"the file list names no regular file: {dir}/rules.txt"},
     {}},
    // A list in a directory of its own: its names are looked for beside it first.
    {"ListElsewhereNamesFilesBesideIt",
     [](const Node& n) {
         fs::create_directories(n.directory.path() / "files");
         n.directory.writeFile("QGATE.CFG", "Door\r\nBoard\r\nJane\r\nfiles/send.lst\r\n1\r\n");
         n.directory.writeFile("files/send.lst", "welcome.txt\r\nrules.txt\r\n");
         // The same name with another size than the file in the door's directory, 17 bytes against
         // 9, so the report's line proves which of the two was taken. rules.txt is not written
         // here, which makes the check fall back to the door's directory.
         n.directory.writeFile("files/welcome.txt", "Welcome, beside\r\n");
     },
     true,
     {},
     {"  \"welcome.txt\": {dir}/files/welcome.txt, 17 bytes (beside the list)",
      "  \"rules.txt\": {dir}/rules.txt, 7 bytes (in the door's directory, not beside the list)"}},
    {"ListElsewhereNamesAFileInNeitherPlace",
     [](const Node& n) {
         fs::create_directories(n.directory.path() / "files");
         n.directory.writeFile("QGATE.CFG", "Door\r\nBoard\r\nJane\r\nfiles/send.lst\r\n1\r\n");
         // The problem line names only the first place searched, the list's own directory; the
         // detail line names both.
         n.directory.writeFile("files/send.lst", "gone.txt\r\n");
     },
     false,
     {"the file list names \"gone.txt\", not found in {dir}/files"},
     {"  \"gone.txt\": not found; looked for {dir}/files/gone.txt and {dir}/gone.txt"}},
    {"CommandOverTheLimit",
     [](const Node& n) {
         n.directory.writeFile("QGATE.CFG", "Door\r\nBoard\r\nJane\r\n" + longName + "\r\n1\r\n");
         // The list exists under its long name and names a real file, so the length of the
         // commands is the only fault.
         n.directory.writeFile(longName, "welcome.txt\r\n");
     },
     false,
     {"the Zmodem command is 132 bytes, 8 over the limit of 124",
      "the Ymodem command is 132 bytes, 8 over the limit of 124",
      "the Puma command is 132 bytes, 8 over the limit of 124"},
     {}},
    {"NoDszOnPath",
     [](const Node& n) { n.remove("bin/dsz"); },
     false,
     {"dsz is not on the transfer commands' PATH"},
     {"  dsz           not found"}},
    {"AdapterWithoutSz",
     [](const Node& n) { n.remove("bin/sz"); },
     false,
     {"lrzsz's sz is not on PATH: the adapter cannot send by Zmodem"},
     {}},
    // Ymodem alone is lost: the Zmodem download still works.
    {"AdapterWithoutSb",
     [](const Node& n) { n.remove("bin/sb"); },
     true,
     {"lrzsz's sb is not on PATH: the adapter cannot send by Ymodem"},
     {}},
    // A dsz of another kind sends by itself: no lrzsz is asked for.
    {"OtherDszWithoutLrzsz",
     [](const Node& n) {
         n.remove("bin/sz");
         n.remove("bin/sb");
         // Without QGATE_SZ in its text the script no longer counts as the adapter. That is why
         // the missing sz and sb, removed just above, are no problem here, while AdapterWithoutSz
         // fails.
         n.program("dsz", "#!/bin/sh\n");
     },
     true,
     {},
     {"  dsz           {dir}/bin/dsz"}},
    {"DszThatCannotRun",
     [](const Node& n) { fs::permissions(n.bin / "dsz", fs::perms::owner_read | fs::perms::owner_write); },
     false,
     {"dsz is not on the transfer commands' PATH"},
     {}},
    // Bytes from the files reach the report as \xNN, never as a terminal's control.
    {"EscapeInTheBoardsName",
     [](const Node& n) { n.directory.writeFile("QGATE.CFG", "Door\r\n\x1B[2JBoard\r\nJane\r\nsend.lst\r\n1\r\n"); },
     true,
     {},
     {"  item 2, BBS name    line 2   \"\\x1B[2JBoard\""}},
};

class SetupCheckE2eTest : public testing::TestWithParam<CheckCase> {};

// Applies the case's change to a fresh node, runs the check once and takes the report apart: the
// problem lines must match exactly, the other lines need only be there.
TEST_P(SetupCheckE2eTest, NamesEveryProblemAndSaysWhetherTheDownloadWorks) {
    const CheckCase& c = GetParam();
    Node node;
    c.fault(node);
    const Output output = node.check();
    SCOPED_TRACE(output.output);
    // Exactly 1, not just any other status, so a crash or a binary that did not start is not taken
    // for a reported problem.
    EXPECT_EQ(output.status, c.downloadWorks ? 0 : 1);

    std::vector<std::string> problems;
    std::size_t at = 0;
    // A problem starts with "* " at the start of a line. The search goes on at next + 1, not
    // behind the line, because the line end that closes one problem is also the one that opens the
    // next. In "x\n* A\n* B\n" the first match is at 1 and gives "A", the second at 5 and gives
    // "B".
    for (std::size_t next; (next = output.output.find("\n* ", at)) != std::string::npos; at = next + 1) {
        const std::size_t end = output.output.find('\n', next + 1);
        problems.push_back(output.output.substr(next + 3, end - next - 3));
    }
    std::vector<std::string> expected;
    for (const std::string& problem : c.problems) expected.push_back(withDirectory(problem, node.dir()));
    // Compares the whole lists, so an extra problem, a missing one or another order fails. For
    // GoodNode both must be empty.
    EXPECT_EQ(problems, expected);
    // With the "* " cut off above, 78 keeps the line within 80 columns. The path of the temporary
    // directory counts towards it.
    for (const std::string& problem : problems) EXPECT_LE(problem.size(), 78u) << problem;

    // The line ends on both sides make this a match of a whole line: the adapter's line, which
    // goes on after the path, would not pass for the plain "{dir}/bin/dsz" of another dsz. The one
    // put before the output lets the report's first line match as well.
    for (const std::string& line : c.shows)
        EXPECT_NE(("\n" + output.output).find("\n" + withDirectory(line, node.dir()) + "\n"), std::string::npos)
            << line;
    // Plain text: no byte below the blank but the line end, none above the tilde.
    for (const char byte : output.output)
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << static_cast<int>(byte);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(SetupCheck, SetupCheckE2eTest, testing::ValuesIn(checkCases),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Files that the door's user may not read: the check runs as nobody when the
// tests run as root, who reads a file of mode 000 anyway.
class SetupCheckE2eUnreadable : public testing::Test {
  protected:
    // Runs the check as a user whom file modes hold back. The test sets mode 000 on its file
    // before the call; this opens only the directories and the programs, so that file stays the
    // one unreadable thing.
    Output checkAsTheDoorsUser(const Node& node) {
        std::string user;
        if (geteuid() == 0) {
            // Without setpriv root cannot give up its rights here. The tests take a negative
            // status as the sign to skip.
            if (access("/usr/bin/setpriv", X_OK) != 0) return {};
            // The other user has to be able to enter and read the node directory; otherwise the
            // check would fail there and not at the file under test.
            fs::permissions(node.directory.path(), fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
            fs::permissions(node.bin, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            // Node::program gave the scripts to their owner alone, so the other user could not run
            // them and dsz would be reported as well.
            for (const char* program : {"dsz", "sz", "sb"})
                fs::permissions(node.bin / program,
                                fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
            // The full path is needed because PATH holds only bin/ by now. Clearing the groups
            // keeps root's supplementary groups from opening the file after all. For a user other
            // than root the string stays empty and the command runs as it is.
            user = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        }
        return runShell("env -i PATH=" + quoted(node.bin) + " " + user + QGATE_BINARY + " --check " +
                        quoted(node.directory.path()));
    }
};

TEST_F(SetupCheckE2eUnreadable, DropFileTheDoorsUserCannotReadIsNamed) {
    Node node;
    // The file still exists, so the report must say that it cannot be read, not that it is
    // missing. Mode 000 shuts out its owner too, so this also works when the tests do not run as
    // root.
    fs::permissions(node.directory.path() / "DOOR.SYS", fs::perms::none);
    const Output output = checkAsTheDoorsUser(node);
    if (output.status < 0) GTEST_SKIP() << "running as root without /usr/bin/setpriv";
    EXPECT_EQ(output.status, 1) << output.output;
    EXPECT_NE(output.output.find("\n* DOOR.SYS cannot be read in " + node.dir() + "\n"), std::string::npos)
        << output.output;
}

TEST_F(SetupCheckE2eUnreadable, ListedFileTheDoorsUserCannotReadIsNamed) {
    Node node;
    // The directory can still be searched, so the file is found and only opening it fails:
    // "unreadable", not "not found".
    fs::permissions(node.directory.path() / "rules.txt", fs::perms::none);
    const Output output = checkAsTheDoorsUser(node);
    if (output.status < 0) GTEST_SKIP() << "running as root without /usr/bin/setpriv";
    EXPECT_EQ(output.status, 1) << output.output;
    EXPECT_NE(output.output.find("\n* the file list names an unreadable file: " + node.dir() + "/rules.txt\n"),
              std::string::npos)
        << output.output;
}

TEST(SetupCheckE2eDirectory, MissingDirectoryIsNamed) {
    TempDirectory scratch;
    // node9 is never created; the scratch directory around it makes sure that nothing else has
    // that path.
    const Output output = runShell(std::string("env -i PATH=/usr/bin:/bin ") + QGATE_BINARY + " --check " +
                                   quoted(scratch.path() / "node9"));
    EXPECT_EQ(output.status, 1);
    EXPECT_NE(output.output.find("\n* no directory " + (scratch.path() / "node9").string() + "\n"), std::string::npos)
        << output.output;
}

// Without a DIRECTORY the check reads the current directory, as the door does.
TEST(SetupCheckE2eDirectory, WithoutADirectoryTheCurrentOneIsChecked) {
    Node node;
    // The && keeps the check from running in the wrong directory if cd fails. env -i drops PWD
    // along with the rest, so the path in the report cannot come from the shell's variable.
    const Output output = runShell("cd " + quoted(node.directory.path()) + " && env -i PATH=" + quoted(node.bin) + " " +
                                   QGATE_BINARY + " --check");
    EXPECT_EQ(output.status, 0) << output.output;
    // rfind with position 0 looks only at the start, so this tests that the report begins with the
    // node's full path although no directory was given.
    EXPECT_EQ(output.output.rfind("qgate set-up check of " + node.dir() + "\n", 0), 0u) << output.output;
}

TEST(DoorArgumentsE2e, HelpNamesTheThreeWords) {
    const Output output = runShell(std::string(QGATE_BINARY) + " --help");
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.output.rfind("usage: qgate [--help | --version | --check [DIRECTORY]]\n", 0), 0u) << output.output;
}

TEST(DoorArgumentsE2e, VersionIsTheProjects) {
    const Output output = runShell(std::string(QGATE_BINARY) + " --version");
    EXPECT_EQ(output.status, 0);
    // The whole output, not just its start. QGATE_VERSION has to be a string literal, as it is
    // joined to its neighbours at compile time.
    EXPECT_EQ(output.output, "qgate " QGATE_VERSION "\n");
}

// A BBS's own arguments (a node number, a drop file's path) start the door as
// usual: here it reads its files and ends with its report for the missing one.
TEST(DoorArgumentsE2e, OtherArgumentsAreIgnored) {
    // "-h" and "--check-files" only resemble the known words. "1 --check" is left unquoted, so the
    // shell passes two arguments: --check does not count behind another one.
    for (const char* arguments : {"1", "/bbs/node1/DOOR.SYS", "-h", "--check-files", "1 --check"}) {
        TempDirectory empty;
        // The door's report ends by asking for a key; with /dev/null as its input it meets the end
        // of the input instead of waiting for someone at the terminal.
        const Output output =
            runShell("cd " + quoted(empty.path()) + " && " + QGATE_BINARY + " " + arguments + " </dev/null");
        // The door itself ends with 0 even after its error report, unlike --check, which gives 1
        // for a missing file.
        EXPECT_EQ(output.status, 0) << arguments;
        // Position 0 means that nothing was written before the report, neither a usage text nor
        // the heading of a check.
        EXPECT_EQ(output.output.find("\r\nFile not found in module QGATE    at address "), 0u)
            << arguments << ": " << output.output;
    }
}

}  // namespace
}  // namespace qgate::e2e
