// contrib/qgate-node, the start script that a BBS's command line runs: it
// goes to the drop file's directory, links DOOR.SYS and QGATE.CFG there and
// becomes the door.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace qgate {
namespace {

namespace fs = std::filesystem;

using Arguments = std::vector<std::string>;

const fs::path script = fs::path(QGATE_SOURCE_DIR) / "contrib" / "qgate-node";

// What the stand-in door saw: one "name=value" line each, in its own process.
struct NodeRun {
    int exitStatus = -1;
    pid_t pid = -1;
    std::string errors;                       // standard output and error of the script
    std::map<std::string, std::string> seen;  // empty when the door did not run
};

// The door is a shell script that writes where it runs, its process, its
// arguments and PATH, and the two files it opens there.
const char* const standInDoor =
    "#!/bin/sh\n"
    "{\n"
    "  echo \"directory=$(pwd -P)\"\n"
    "  echo \"pid=$$\"\n"
    "  echo \"arguments=$*\"\n"
    "  echo \"path=$PATH\"\n"
    "  echo \"drop=$(cat DOOR.SYS)\"\n"
    "  echo \"config=$(cat QGATE.CFG)\"\n"
    "} > \"$DOOR_RECORD\"\n";

class QgateNodeTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(script)) << script;
        fs::create_directories(root / "bin");
        door = scratch.write("bin/qgate", standInDoor);
        fs::permissions(door, fs::perms::owner_all);
        fs::create_directories(root / "doors" / "qgate");
        sharedConfig = scratch.write("doors/qgate/QGATE.CFG", "shared configuration");
        fs::create_directories(node);
    }

    // Runs the script from the start directory with the arguments and an
    // environment of PATH (unless none), QGATE_DOOR (the stand-in unless named;
    // "none": unset) and the extra entries.
    NodeRun run(const Arguments& arguments, const std::vector<std::string>& extraEnvironment = {},
                const fs::path& program = script, const std::optional<std::string>& path = "/usr/bin:/bin",
                const std::string& doorProgram = "") {
        std::vector<std::string> environment = {"DOOR_RECORD=" + record.string()};
        if (path) environment.push_back("PATH=" + *path);
        environment.push_back("QGATE_DOOR=" + (doorProgram.empty() ? door.string() : doorProgram));
        if (doorProgram == "none") environment.pop_back();
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<std::string> words{"/bin/sh", program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = pointersTo(words);
        std::vector<char*> envp = pointersTo(environment);

        fs::remove(record);
        const fs::path output = root / "output";
        NodeRun result;
        result.pid = fork();
        if (result.pid == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            if (chdir(start.c_str()) != 0) _exit(124);
            execve(argv[0], argv.data(), envp.data());
            _exit(126);
        }
        int status = 0;
        waitpid(result.pid, &status, 0);
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.errors = readFile(output);
        std::string lines = readFile(record);
        for (std::size_t begin = 0, end; (end = lines.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const std::string line = lines.substr(begin, end - begin);
            result.seen[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
        return result;
    }

    TemporaryDirectory scratch;
    const fs::path root = fs::canonical(scratch.path());
    const fs::path node = root / "bbs" / "node1";
    const fs::path start = root;
    const fs::path record = root / "record";
    fs::path door;
    fs::path sharedConfig;
};

// The drop file by each host's name and place, the configuration named each
// way: the door runs in the drop file's directory and reads both there.
TEST_F(QgateNodeTest, StartsTheDoorBesideTheDropFileWithBothFiles) {
    struct Case {
        const char* what;
        const char* dropName;  // the name the BBS writes
        Arguments arguments;   // <node>: the node directory, <config>: the shared file
        std::vector<std::string> environment;
    } cases[] = {
        {"WWIV: door.sys by its path", "door.sys", {"<node>/door.sys", "<config>"}, {}},
        {"Synchronet: the node directory, with a slash", "DOOR.SYS", {"<node>/", "<config>"}, {}},
        {"ENiGMA: DOOR.SYS by its path", "DOOR.SYS", {"<node>/DOOR.SYS", "<config>"}, {}},
        {"a directory holding door.sys", "door.sys", {"<node>"}, {"QGATE_CONFIG=<config>"}},
        {"the configuration's directory", "DOOR.SYS", {"<node>", "<configs>"}, {}},
        {"the configuration from the environment", "DOOR.SYS", {"<node>/DOOR.SYS"}, {"QGATE_CONFIG=<config>"}},
        {"the argument over the environment", "DOOR.SYS", {"<node>", "<config>"}, {"QGATE_CONFIG=/nowhere/QGATE.CFG"}},
        {"relative names from the start directory", "door.sys", {"bbs/node1/door.sys", "doors/qgate/QGATE.CFG"}, {}},
        {"another name for the drop file", "DOOR1.SYS", {"<node>/DOOR1.SYS", "<config>"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(node);
        fs::create_directories(node);
        scratch.write("bbs/node1/" + std::string(c.dropName), "drop file of node 1");
        const auto substitute = [&](std::string text) {
            for (const auto& [word, value] : {std::pair<std::string, std::string>{"<node>", node.string()},
                                              {"<configs>", sharedConfig.parent_path().string()},
                                              {"<config>", sharedConfig.string()}}) {
                if (const auto at = text.find(word); at != std::string::npos) text.replace(at, word.size(), value);
            }
            return text;
        };
        Arguments arguments;
        for (const auto& argument : c.arguments) arguments.push_back(substitute(argument));
        std::vector<std::string> environment;
        for (const auto& entry : c.environment) environment.push_back(substitute(entry));

        NodeRun result = run(arguments, environment);
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.seen["directory"], node.string());
        EXPECT_EQ(result.seen["drop"], "drop file of node 1");
        EXPECT_EQ(result.seen["config"], "shared configuration");
        EXPECT_TRUE(fs::is_symlink(node / "QGATE.CFG"));
        EXPECT_EQ(fs::read_symlink(node / "QGATE.CFG"), sharedConfig);
        if (std::string(c.dropName) != "DOOR.SYS") {
            EXPECT_EQ(fs::read_symlink(node / "DOOR.SYS"), c.dropName) << "a link that stays with its directory";
        }
    }
}

// The script becomes the door, so the BBS's hang-up signal reaches the door
// itself, and the arguments after the configuration are the door's.
TEST_F(QgateNodeTest, BecomesTheDoorWithTheRemainingArguments) {
    scratch.write("bbs/node1/DOOR.SYS", "drop");
    NodeRun result = run({node.string(), sharedConfig.string(), "--check", "two words"});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.seen["pid"], std::to_string(result.pid));
    EXPECT_EQ(result.seen["arguments"], "--check two words");
}

// Today's per-node set-ups keep working: a QGATE.CFG already in the node
// directory, a link or a file, is used as it is when no configuration is named.
TEST_F(QgateNodeTest, UsesTheNodesOwnConfigurationWhenNoneIsNamed) {
    scratch.write("bbs/node1/DOOR.SYS", "drop");
    struct Case {
        const char* what;
        bool link;
    } cases[] = {{"a link", true}, {"a file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(node / "QGATE.CFG");
        if (c.link)
            fs::create_symlink(sharedConfig, node / "QGATE.CFG");
        else
            scratch.write("bbs/node1/QGATE.CFG", "shared configuration");
        NodeRun result = run({node.string()});
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        EXPECT_EQ(result.seen["config"], "shared configuration");
        EXPECT_EQ(fs::is_symlink(node / "QGATE.CFG"), c.link);
    }
}

// One shared door directory that holds both files, named from within itself:
// the configuration must stay a file, never become a link to itself.
TEST_F(QgateNodeTest, LeavesTheSharedDirectorysOwnConfigurationInPlace) {
    const fs::path shared = sharedConfig.parent_path();
    scratch.write("doors/qgate/DOOR.SYS", "drop");
    for (const std::string& named :
         {sharedConfig.string(), shared.string(), std::string("doors/qgate/../qgate/QGATE.CFG")}) {
        SCOPED_TRACE(named);
        NodeRun result = run({shared.string(), named});
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        EXPECT_FALSE(fs::is_symlink(sharedConfig));
        EXPECT_EQ(readFile(sharedConfig), "shared configuration");
        EXPECT_EQ(result.seen["config"], "shared configuration");
    }
}

// A link from an earlier call, to another configuration or to nothing, is replaced.
TEST_F(QgateNodeTest, ReplacesAnEarlierLink) {
    scratch.write("bbs/node1/door.sys", "new drop");
    fs::create_symlink("/nowhere/QGATE.CFG", node / "QGATE.CFG");
    scratch.write("bbs/node1/OLD.SYS", "old drop");
    fs::create_symlink("OLD.SYS", node / "DOOR.SYS");
    NodeRun result = run({(node / "door.sys").string(), sharedConfig.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.seen["drop"], "new drop");
    EXPECT_EQ(result.seen["config"], "shared configuration");
}

// Each mistake of the command line is one line that says what to do, the
// door does not run, and a file of the SysOp's own is left as it was.
TEST_F(QgateNodeTest, RefusesWhatItCannotStartTheDoorWith) {
    struct Case {
        const char* what;
        Arguments arguments;
        std::string error;            // a piece of the one line
        bool nodeConfigFile = false;  // the node directory holds a QGATE.CFG file of its own
        std::string doorProgram;
    } cases[] = {
        {"no arguments", {}, "usage: qgate-node DROP", false, ""},
        {"no drop file", {(node / "DOOR.SYS").string(), sharedConfig.string()}, "no drop file", false, ""},
        {"a directory without one", {root.string(), sharedConfig.string()}, "no DOOR.SYS (nor door.sys) in", false, ""},
        {"no configuration",
         {(node / "door.sys").string(), "/nowhere/QGATE.CFG"},
         "no configuration '/nowhere/QGATE.CFG'",
         false,
         ""},
        {"a directory without a configuration",
         {(node / "door.sys").string(), node.string()},
         "no configuration",
         false,
         ""},
        {"none named and none there", {(node / "door.sys").string()}, "no QGATE.CFG in " + node.string(), false, ""},
        {"a file of the SysOp's own",
         {(node / "door.sys").string(), sharedConfig.string()},
         "is a file of its own",
         true,
         ""},
        {"no door",
         {(node / "door.sys").string(), sharedConfig.string()},
         "the door '/nowhere/qgate' was not found",
         false,
         "/nowhere/qgate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(node);
        fs::create_directories(node);
        scratch.write("bbs/node1/door.sys", "drop");
        if (c.nodeConfigFile) scratch.write("bbs/node1/QGATE.CFG", "the node's own");
        NodeRun result = run(c.arguments, {}, script, "/usr/bin:/bin", c.doorProgram);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(result.seen.empty()) << "the door ran";
        EXPECT_NE(result.errors.find("qgate-node: "), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
        EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "one line: " << result.errors;
        if (c.nodeConfigFile) {
            EXPECT_EQ(readFile(node / "QGATE.CFG"), "the node's own");
        }
    }
}

// The adapter's directory (the script's own) ends PATH once; a BBS that gives
// no PATH gets the system's, never an empty entry that means the node directory.
TEST_F(QgateNodeTest, PutsItsOwnDirectoryAtTheEndOfPath) {
    scratch.write("bbs/node1/DOOR.SYS", "drop");
    const std::string own = fs::canonical(script).parent_path().string();
    struct Case {
        const char* what;
        std::optional<std::string> path;
        std::string seen;
    } cases[] = {
        {"the BBS's PATH", "/usr/bin:/bin", "/usr/bin:/bin:" + own},
        {"another dsz first", "/opt/dsz:/usr/bin:/bin", "/opt/dsz:/usr/bin:/bin:" + own},
        {"already on it", own + ":/usr/bin:/bin", own + ":/usr/bin:/bin"},
        {"an empty PATH", "", "/usr/local/bin:/usr/bin:/bin:" + own},
        {"no PATH at all", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NodeRun result = run({node.string(), sharedConfig.string()}, {}, script, c.path);
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        const std::string seen = result.seen["path"];
        if (!c.path) {
            EXPECT_TRUE(seen.ends_with(":" + own) && seen.find("::") == std::string::npos && !seen.starts_with(":"))
                << seen;
        } else {
            EXPECT_EQ(seen, c.seen);
        }
    }
}

// Installed as PREFIX/lib/qgate/qgate-node, the script runs PREFIX/bin/qgate
// without being told, whatever qgate PATH names first.
TEST_F(QgateNodeTest, FindsTheDoorOfItsOwnInstallation) {
    scratch.write("bbs/node1/DOOR.SYS", "drop");
    const fs::path prefix = root / "prefix";
    fs::create_directories(prefix / "lib" / "qgate");
    fs::create_directories(prefix / "bin");
    fs::copy_file(script, prefix / "lib" / "qgate" / "qgate-node");
    fs::copy_file(door, prefix / "bin" / "qgate");
    fs::create_directories(root / "other");
    scratch.write("other/qgate", "#!/bin/sh\necho other door >\"$DOOR_RECORD\"\n");
    fs::permissions(root / "other" / "qgate", fs::perms::owner_all);
    NodeRun result = run({node.string(), sharedConfig.string()}, {}, prefix / "lib" / "qgate" / "qgate-node",
                         (root / "other").string() + ":/usr/bin:/bin", "none");
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.seen["config"], "shared configuration");
    EXPECT_EQ(result.seen["path"], (root / "other").string() + ":/usr/bin:/bin:" + (prefix / "lib" / "qgate").string());
}

}  // namespace
}  // namespace qgate
