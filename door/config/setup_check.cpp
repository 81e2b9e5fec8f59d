/*
 * Examines a node directory before any caller uses it and writes a plain-text report on whether a
 * Zmodem download would work. One Check object goes through all the steps: report lines are
 * appended as each step runs, while findings are collected and printed at the end with their
 * fixes. The two door files are read first, because the file list and the transfer commands are
 * worked out from their items and lines. The files are read through the same reader calls the door
 * uses, so the errors met are the door's own. A finding doesn't by itself mean failure: some
 * concern only Ymodem, Puma or the look of QGATE.CFG.
 */
#include "door/config/setup_check.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "door/config/door_files.h"
#include "door/config/file_list.h"
#include "door/config/program_search.h"
#include "door/transfer_command.h"
#include "system/command_runner.h"
#include "system/error_message.h"
#include "system/item_reader.h"

namespace qgate {

namespace {

// A problem is printed behind "* ", so one of 78 columns fills 80. A fix is wrapped with its
// indent counted in the 78.
constexpr std::size_t problemWidth = 78;
constexpr std::size_t reportWidth = 78;
// Must stay in step with the five reads of loadDoorFiles and with itemRoles below.
constexpr int configItemCount = 5;
constexpr int configFileNumber = 1;
constexpr int dropFileNumber = 2;
// Lines of DOOR.SYS counted past the eighteenth, for the report alone.
constexpr int dropFileLinesCounted = 1000;
// More of a file list than any list of names needs; the rest is not looked at.
constexpr std::size_t fileListBytesRead = 16 * 1024 * 1024;
// How far into the dsz found on PATH the adapter's own setting is looked for.
constexpr std::size_t adapterMarkBytes = 8192;

// A value as the report shows it: in double quotes, every byte that is not
// printable ASCII as \xNN, so that no escape sequence reaches the terminal.
std::string shown(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "\"";
    for (const char c : value) {
        // Plain char may be negative, which would spoil both the range test and the index into
        // hex. Byte E9 gives 14 and 9, shown as \xE9. Quotes and backslashes pass through
        // unchanged, so the result is for reading, not for parsing back.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0x0F];
        }
    }
    return text + "\"";
}

// The text cut to `room` columns, its end replaced by "...".
std::string clipped(std::string text, std::size_t room) {
    if (text.size() <= room) return text;
    // With three columns or fewer the dots would leave nothing of the text, so it is cut plainly.
    if (room <= 3) return text.substr(0, room);
    return text.substr(0, room - 3) + "...";
}

// A name cut to `room` columns at its front, where a long directory's less
// telling part is.
std::string clippedFront(const std::string& name, std::size_t room) {
    if (name.size() <= room) return name;
    if (room <= 3) return name.substr(name.size() - room);
    return "..." + name.substr(name.size() - (room - 3));
}

// before + name + after in at most problemWidth columns, the name cut at its front.
std::string fitted(const std::string& before, const std::string& name, const std::string& after) {
    const std::size_t fixed = before.size() + after.size();
    // With 30 columns of fixed text the name gets 48: a name of 60 keeps its last 45 behind "...".
    // The test keeps the unsigned subtraction from wrapping round when the fixed text alone fills
    // the width.
    const std::size_t room = fixed < problemWidth ? problemWidth - fixed : 0;
    // The outer cut matters only when before and after together are wider than the limit; the name
    // has then already shrunk to nothing.
    return clipped(before + clippedFront(name, room) + after, problemWidth);
}

// Words wrapped at reportWidth, each line after the first indented as `indent`.
std::string wrapped(std::string_view text, std::string_view indent) {
    std::string out(indent);
    std::size_t column = indent.size();
    bool first = true;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        // The 1 is the blank before the word: at column 70 a word of 7 still fits (78) and one of
        // 8 goes to the next line. A word wider than the line is never split, so a long path in a
        // fix may run over.
        if (!first && column + 1 + word.size() > reportWidth) {
            out += "\n";
            out += indent;
            column = indent.size();
            // Makes the word the first of its new line, so that no blank is put between the indent
            // and it.
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + "\n";
}

// One thing wrong and its remedy. Both are printed in the report, but only the problem is also
// handed back in SetupCheck::problems.
struct Finding {
    std::string problem;
    std::string fix;
};

// What the door ends with, in the words of its report.
std::string doorEndsWith(ErrorNumber number) {
    return "the door ends with \"" + errorMessage(static_cast<std::uint8_t>(number)) + "\".";
}

// The state shared by the steps of one check. checkSetup sets directory (absolute, without a
// trailing slash) and path before the first step; the steps then only read those two and add to
// report and findings.
struct Check {
    std::filesystem::path directory;
    std::string path;
    std::string report;
    std::vector<Finding> findings;

    void add(std::string problem, std::string fix) { findings.push_back({std::move(problem), std::move(fix)}); }
    void line(const std::string& text) { report += text + "\n"; }
};

// A name of the directory that differs from `name` in case alone.
std::optional<std::string> lookAlike(const std::filesystem::path& directory, const std::string& name) {
    // With the error code a directory that can't be opened gives an empty loop, and so no
    // look-alike, instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string found = entry.path().filename().string();
        // Case is ignored, so door.sys is found for DOOR.SYS. If several names match, the first in
        // the directory's own order is returned.
        if (found != name && strcasecmp(found.c_str(), name.c_str()) == 0) return found;
    }
    return std::nullopt;
}

// Why one of the door's files did not open or read, in the file's name.
void fileFailure(Check& check, const std::string& name, const RunTimeError& error, const std::string& needed) {
    // The causes are tried from the plainest to the most general: missing, not a regular file, not
    // readable, and last the reader's own error text. The first that applies is the one reported,
    // so the order decides which advice the SysOp sees.
    const std::filesystem::path file = check.directory / name;
    const std::string where = check.directory.string();
    const auto number = static_cast<ErrorNumber>(error.number);
    struct stat status;
    // lstat counts a dangling symbolic link as present; stat then fails on it below and it is
    // reported as not a regular file.
    const bool present = ::lstat(file.c_str(), &status) == 0;
    if (!present) {
        check.add(fitted(name + " is missing in ", where, ""),
                  "Put " + name + " there (" + needed + "); " + doorEndsWith(ErrorNumber::FileNotFound));
        if (const auto other = lookAlike(check.directory, name))
            check.add(fitted(clipped(*other, 30) + " is there: the door reads only " + name + " in ", where, ""),
                      "Rename " + *other + " to " + name + ": the door's file names are exact, in upper case.");
        return;
    }
    const bool regular = ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (!regular) {
        check.add(fitted(name + " is not a regular file in ", where, ""),
                  "Put the file itself there, not a directory, device or FIFO; " + doorEndsWith(number));
        return;
    }
    // access answers for the user running this check. The reader's error number is asked as well,
    // so a refusal noticed by either of them gets the advice on permissions.
    if (::access(file.c_str(), R_OK) != 0 || number == ErrorNumber::PathFileAccessError ||
        number == ErrorNumber::PermissionDenied) {
        check.add(
            fitted(name + " cannot be read in ", where, ""),
            "Let the user the BBS runs the door as read it (chmod a+r " + file.string() + "); " + doorEndsWith(number));
        return;
    }
    check.add(fitted(name + " in ", where, ": " + errorMessage(error.number)), doorEndsWith(number));
}

// The raw bytes of a file, at most `limit` of them.
std::string fileBytes(const std::filesystem::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    // The whole limit is allocated before reading, then cut to what arrived. A short file or one
    // that doesn't open needs no test of its own: gcount gives the bytes really read, 0 for a
    // failed open.
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The line number (from 1) of the byte at `offset`, by the reader's line ends:
// CR or LF, with the other of the two directly behind it.
int lineAt(std::string_view bytes, std::uint64_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < bytes.size() && i < offset; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        ++line;
        const char partner = c == '\r' ? '\n' : '\r';
        if (i + 1 < bytes.size() && i + 1 < offset && bytes[i + 1] == partner) ++i;
    }
    return line;
}

// The column (from 1) of the byte at `offset` on its line.
std::size_t columnAt(std::string_view bytes, std::uint64_t offset) {
    std::size_t column = 1;
    // Walks back from offset to the line's start, so offset must not lie beyond the end of bytes.
    // In "x,y" the comma at offset 1 is in column 2.
    for (std::size_t i = static_cast<std::size_t>(offset); i > 0 && bytes[i - 1] != '\r' && bytes[i - 1] != '\n'; --i)
        ++column;
    return column;
}

// What could be read of QGATE.CFG. Items from count onward are still empty strings, so count is
// what tells a missing item from an empty one.
struct ConfigRead {
    std::array<std::string, configItemCount> items;
    int count = 0;  // items read
    bool opened = false;
};

// Indexed like ConfigRead::items. The report pads these texts to 20 columns with resize, which
// would cut a longer one.
constexpr std::array<const char*, configItemCount> itemRoles = {
    "item 1 (not used)", "item 2, BBS name", "item 3 (not used)", "item 4, file list", "item 5, port",
};

// Items that share a line: each such line is named with its comma and the items it makes.
void reportSplitLines(Check& check, const std::filesystem::path& file, const ConfigRead& config,
                      const std::array<std::uint64_t, configItemCount + 1>& ends) {
    // ends[i] is the offset at which the reading of item i (from 0) began and ends[i + 1] the
    // offset just behind it. Bytes past the last item read aren't needed here.
    const std::string bytes = fileBytes(file, static_cast<std::size_t>(ends[config.count]));
    std::array<int, configItemCount> lines{};
    for (int i = 0; i < config.count; ++i) lines[i] = lineAt(bytes, ends[i]);
    for (int i = 0; i < config.count;) {
        int last = i;
        while (last + 1 < config.count && lines[last + 1] == lines[i]) ++last;
        if (last > i) {
            const std::uint64_t separator = ends[i + 1] - 1;
            const bool comma = separator < bytes.size() && bytes[separator] == ',';
            std::string before = "QGATE.CFG line " + std::to_string(lines[i]) + ": ";
            const std::string column = std::to_string(columnAt(bytes, separator));
            if (!comma)
                before += "it makes items ";
            else if (last == i + 1)
                before += "its comma (column " + column + ") makes items ";
            else
                before += "its commas (from column " + column + ") make items ";
            // Every value whole when the line has room, else the longest cut first.
            std::vector<std::string> values;
            // Everything in the list of items except the values: each number and its blank, and ",
            // " between two. Items 2 and 3 take 2 + 4 = 6 columns.
            std::size_t overhead = 0;
            for (int k = i; k <= last; ++k) {
                values.push_back(shown(config.items[k]));
                overhead += std::to_string(k + 1).size() + 1 + (k > i ? 2 : 0);
            }
            const std::size_t room =
                problemWidth > before.size() + overhead ? problemWidth - before.size() - overhead : 0;
            std::vector<std::size_t> widths;
            std::size_t total = 0;
            for (const std::string& value : values) {
                widths.push_back(value.size());
                total += value.size();
            }
            // Six columns are the least that still shows something: two quotes, one character and
            // the three dots.
            constexpr std::size_t shortest = 6;
            // Takes one column at a time from whichever value is widest now, so short values stay
            // whole as long as possible. Widths 30 and 10 with room for 24 end as 14 and 10.
            while (total > room) {
                std::size_t longest = 0;
                for (std::size_t k = 1; k < widths.size(); ++k)
                    if (widths[k] > widths[longest]) longest = k;
                // When even the widest value is down to the minimum the total may still exceed the
                // room; the cut of the whole problem text below then takes care of the width.
                if (widths[longest] <= shortest) break;
                --widths[longest];
                --total;
            }
            std::string items;
            for (int k = i; k <= last; ++k) {
                const auto index = static_cast<std::size_t>(k - i);
                if (k > i) items += ", ";
                std::string value = values[index];
                // Cut inside the quotes, which stay.
                if (value.size() > widths[index])
                    value = clipped(value.substr(0, value.size() - 1), widths[index] - 1) + "\"";
                items += std::to_string(k + 1) + " " + value;
            }
            check.add(clipped(before + items, problemWidth),
                      "Commas separate items in QGATE.CFG: keep them out of an item, or put the item in double "
                      "quotes (\"My BBS, Inc.\"); notes belong outside the file.");
        }
        i = last + 1;
    }
    // A comma behind the fifth item leaves the rest of its line unread.
    if (config.count == configItemCount) {
        // Reads up to 4096 bytes past the fifth item, enough to judge an ordinary line's remainder
        // without loading a huge file.
        const std::string rest = fileBytes(file, static_cast<std::size_t>(ends[configItemCount]) + 4096);
        const std::uint64_t separator = ends[configItemCount] - 1;
        if (separator < rest.size() && rest[separator] == ',') {
            // The rest of the line, up to its end or the file's (a Ctrl-Z).
            const auto from = static_cast<std::size_t>(ends[configItemCount]);
            const std::size_t to = rest.find_first_of("\r\n\x1A", from);
            const std::string after = rest.substr(from, to == std::string::npos ? std::string::npos : to - from);
            // Blanks alone behind the comma lose nothing and are passed over. A fifth item written
            // as "COM2, second port" leaves " second port", which is reported.
            if (after.find_first_not_of(" \t") != std::string::npos) {
                check.add("QGATE.CFG line " + std::to_string(lineAt(rest, ends[configItemCount - 1])) +
                              ": nothing after its comma (column " + std::to_string(columnAt(rest, separator)) +
                              ") is read",
                          "Commas separate items in QGATE.CFG: the door reads five and no more. Keep notes "
                          "outside the file.");
            }
        }
    }
}

// Reads the items exactly as loadDoorFiles does, but notes where each one ended and turns the
// first error into a finding. What was read before the error is kept and shown, so later steps can
// still work with it.
ConfigRead checkConfig(Check& check) {
    ConfigRead config;
    const std::filesystem::path file = check.directory / "QGATE.CFG";
    ItemReader reader;
    // One more entry than there are items: ends[0] stays 0, the start of the first item.
    std::array<std::uint64_t, configItemCount + 1> ends{};
    try {
        openForInput(reader, file.string(), configFileNumber);
        // Set only after the open has succeeded, so the handler can tell a file that didn't open
        // from one that failed while being read.
        config.opened = true;
        for (int i = 0; i < configItemCount; ++i) {
            config.items[i] = readItem(reader, configFileNumber);
            ends[i + 1] = consumedBytes(reader, configFileNumber);
            // Counted last: if readItem throws, count is the number of complete items and count +
            // 1 names the one that failed.
            ++config.count;
        }
    } catch (const RunTimeError& error) {
        if (!config.opened)
            fileFailure(check, "QGATE.CFG", error,
                        "five items, one a line: a name, the BBS's name, a name, the file list, the port");
        else if (error.number == static_cast<std::uint8_t>(ErrorNumber::InputPastEndOfFile))
            check.add("QGATE.CFG has " + std::to_string(config.count) + " item" + (config.count == 1 ? "" : "s") +
                          ", the door needs 5",
                      "Write the five items, one a line: 1 the door's name (not used), 2 the BBS's name, 3 the "
                      "SysOp's name (not used), 4 the file list, 5 the port; " +
                          doorEndsWith(ErrorNumber::InputPastEndOfFile));
        else if (error.number == static_cast<std::uint8_t>(ErrorNumber::OutOfStringSpace))
            check.add("QGATE.CFG item " + std::to_string(config.count + 1) + " is over " +
                          std::to_string(maximumTextLength) + " bytes, the longest the door reads",
                      "Is it QGATE.CFG at all? Write the five items, one a short line each; " +
                          doorEndsWith(ErrorNumber::OutOfStringSpace));
        else
            check.add(fitted("QGATE.CFG in ", check.directory.string(), ": " + errorMessage(error.number)),
                      doorEndsWith(static_cast<ErrorNumber>(error.number)));
    }
    // Stands behind the handler so that it runs after success and failure alike, before the file
    // is read again as raw bytes.
    closeAllFiles(reader);

    check.line("QGATE.CFG: " + file.string());
    if (!config.opened) {
        check.line("  not read");
        return config;
    }
    // The reader gives items, not line numbers, so the raw bytes are fetched again to work out the
    // line on which each item began.
    const std::string bytes = fileBytes(file, static_cast<std::size_t>(ends[config.count]));
    for (int i = 0; i < config.count; ++i) {
        std::string role = itemRoles[i];
        role.resize(20, ' ');
        std::string where = "line " + std::to_string(lineAt(bytes, ends[i]));
        where.resize(9, ' ');
        check.line("  " + role + where + shown(config.items[i]));
    }
    for (int i = config.count; i < configItemCount; ++i) check.line("  " + std::string(itemRoles[i]) + ": missing");
    if (config.count == configItemCount) check.line("  (the door reads no further: anything after item 5 is ignored)");
    // Runs for an incomplete file too, since a stray comma can be seen in the items that were
    // read.
    reportSplitLines(check, file, config, ends);
    return config;
}

// The outcome of reading DOOR.SYS. info holds at most the first 18 lines, while count goes on
// beyond them.
struct DropFileRead {
    DropFileInfo info;
    int count = 0;  // lines read, up to dropFileLinesCounted
    bool opened = false;
};

DropFileRead checkDropFile(Check& check) {
    DropFileRead dropFile;
    const std::filesystem::path file = check.directory / "DOOR.SYS";
    ItemReader reader;
    bool endMet = false;
    try {
        openForInput(reader, file.string(), dropFileNumber);
        dropFile.opened = true;
        // count is raised after the line is stored, so a failed read leaves it at the number of
        // whole lines.
        for (; dropFile.count < DropFileInfo::lineCount; ++dropFile.count)
            dropFile.info.lines[static_cast<std::size_t>(dropFile.count)] = readLine(reader, dropFileNumber);
        // These lines are thrown away. For a file of 52 lines the reader's end-of-file error ends
        // this loop with count at 52, which is the normal way out.
        for (; dropFile.count < dropFileLinesCounted; ++dropFile.count) readLine(reader, dropFileNumber);
    } catch (const RunTimeError& error) {
        endMet = error.number == static_cast<std::uint8_t>(ErrorNumber::InputPastEndOfFile);
        if (!dropFile.opened)
            fileFailure(check, "DOOR.SYS", error, "the BBS writes it for each call; the door needs 18 lines");
        else if (error.number == static_cast<std::uint8_t>(ErrorNumber::OutOfStringSpace) &&
                 dropFile.count < DropFileInfo::lineCount)
            check.add("DOOR.SYS line " + std::to_string(dropFile.count + 1) + " is over " +
                          std::to_string(maximumTextLength) + " bytes, the longest the door reads",
                      "Is it a DOOR.SYS drop file at all? Set the BBS to write one; " +
                          doorEndsWith(ErrorNumber::OutOfStringSpace));
        else if (error.number != static_cast<std::uint8_t>(ErrorNumber::InputPastEndOfFile) &&
                 dropFile.count < DropFileInfo::lineCount)
            check.add(fitted("DOOR.SYS in ", check.directory.string(), ": " + errorMessage(error.number)),
                      doorEndsWith(static_cast<ErrorNumber>(error.number)));
    }
    closeAllFiles(reader);
    const bool complete = dropFile.count >= DropFileInfo::lineCount;
    if (endMet && !complete)
        check.add("DOOR.SYS has " + std::to_string(dropFile.count) + " line" + (dropFile.count == 1 ? "" : "s") +
                      ", the door needs 18",
                  "Set the BBS to write the whole DOOR.SYS drop file (its 31 or 52 lines hold the 18); " +
                      doorEndsWith(ErrorNumber::InputPastEndOfFile));

    check.line("");
    if (!dropFile.opened) {
        check.line("DOOR.SYS: " + file.string());
        check.line("  not read");
        return dropFile;
    }
    // At the cap the true number isn't known, so the report says "over 999" instead of claiming
    // 1000.
    const std::string count = dropFile.count >= dropFileLinesCounted
                                  ? "over " + std::to_string(dropFileLinesCounted - 1)
                                  : std::to_string(dropFile.count);
    check.line("DOOR.SYS: " + file.string() + ", " + count + (dropFile.count == 1 ? " line" : " lines") +
               " (the door reads 18)");
    struct UsedLine {
        int number;
        const char* role;
    };
    // The same line numbers as the accessors of DropFileInfo; a change there has to be made here
    // too.
    constexpr UsedLine used[] = {{2, "speed"}, {4, "node"}, {10, "user name"}, {12, "home phone"}, {13, "work phone"}};
    for (const UsedLine& usedLine : used) {
        std::string role = "line " + std::to_string(usedLine.number) + ", " + usedLine.role;
        // 29 is the 20 of an item's role plus the 9 of its line number, so the values of both
        // files start in the same column.
        role.resize(29, ' ');
        check.line("  " + role +
                   (usedLine.number <= dropFile.count ? shown(dropFile.info.line(usedLine.number)) : "missing"));
    }
    return dropFile;
}

// The file list and each name in it; whether every listed file can be sent.
bool checkFileList(Check& check, const ConfigRead& config) {
    check.line("");
    // No finding is added here: checkConfig has already reported why the item is missing.
    if (config.count < 4) {
        check.line("File list: not known (QGATE.CFG has no item 4)");
        return false;
    }
    const std::string& reference = config.items[3];
    if (reference.empty()) {
        check.line("File list: none (QGATE.CFG item 4 is empty)");
        check.add("QGATE.CFG item 4, the file list, is empty",
                  "Name the list of files to send in item 4: a file of file names, one a line.");
        return false;
    }
    std::filesystem::path list(reference);
    // A relative name is taken in the node directory under check, not in the directory this check
    // was started from.
    if (list.is_relative()) list = check.directory / list;
    list = list.lexically_normal();
    check.line("File list: " + shown(reference) + ", " + list.string());
    const std::string dosHint =
        reference.find('\\') != std::string::npos ? " A DOS name (C:\\...) is not a Linux one: write the path." : "";

    struct stat status;
    // Only a name with nothing at all behind it counts as missing. A dangling link passes this
    // test and is caught by the next one.
    if (::lstat(list.c_str(), &status) != 0) {
        check.line("  missing");
        check.add(fitted("the file list is missing: ", list.string(), ""),
                  "Write the list there, one file name a line, or name the right file in QGATE.CFG item 4." + dosHint +
                      " dsz ends with \"cannot read the file list\".");
        return false;
    }
    // stat follows links, so the list itself may be a symbolic link to a regular file, though the
    // files it names may not.
    if (::stat(list.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        check.line("  not a regular file");
        check.add(fitted("the file list is not a regular file: ", list.string(), ""),
                  "Name a file of file names in QGATE.CFG item 4.");
        return false;
    }
    if (::access(list.c_str(), R_OK) != 0) {
        check.line("  cannot be read");
        check.add(fitted("the file list cannot be read: ", list.string(), ""),
                  "Let the user the BBS runs the door as read it (chmod a+r).");
        return false;
    }
    const std::vector<std::string> names = fileListNames(fileBytes(list, fileListBytesRead));
    if (names.empty()) {
        check.line("  names no file");
        check.add(fitted("the file list names no file: ", list.string(), ""),
                  "Write the files to send into it, one name a line.");
        return false;
    }
    const std::filesystem::path listDirectory = list.parent_path();
    // Both sides are normalized and without a trailing slash, so equal directories compare equal.
    // The result changes only the wording of the report.
    const bool listInDoorDirectory = listDirectory == check.directory.lexically_normal();
    bool allSendable = true;
    // Goes through all the names even after a bad one, so that a single run reports every file
    // that needs attention.
    for (const std::string& name : names) {
        const ListedFile listed = findListedFile(name, list, check.directory);
        std::string where;
        switch (listed.place) {
            case ListedPlace::AsWritten: where = ""; break;
            case ListedPlace::BesideTheList:
                where = listInDoorDirectory ? " (in the door's directory)" : " (beside the list)";
                break;
            case ListedPlace::DoorDirectory: where = " (in the door's directory, not beside the list)"; break;
        }
        const std::string shownName = shown(name);
        switch (listed.state) {
            case ListedState::Sendable:
                check.line("  " + shownName + ": " + listed.path.string() + ", " + std::to_string(listed.size) +
                           " bytes" + where);
                // Continues with the next name, past the line below the switch; the other states
                // break out of the switch and reach it.
                continue;
            case ListedState::Missing: {
                std::string tried;
                for (const auto& place : listed.placesTried) tried += (tried.empty() ? "" : " and ") + place.string();
                check.line("  " + shownName + ": not found; looked for " + tried);
                // The problem names only the first place looked, to stay within its width; the
                // report line above has them all.
                check.add(fitted("the file list names " + clipped(shownName, 30) + ", not found in ",
                                 listed.placesTried.front().parent_path().string(), ""),
                          "A relative name is looked for beside the list, then in the door's directory; an "
                          "absolute one where it says. Fix the name or put the file there.");
                break;
            }
            case ListedState::SymbolicLink:
                check.line("  " + shownName + ": " + listed.path.string() + " is a symbolic link" + where);
                check.add(fitted("the file list names a symbolic link: ", listed.path.string(), ""),
                          "dsz sends no file through a symbolic link: list the file itself.");
                break;
            case ListedState::NotRegular:
                check.line("  " + shownName + ": " + listed.path.string() + " is not a regular file" + where);
                check.add(fitted("the file list names no regular file: ", listed.path.string(), ""),
                          "List files only, not directories or devices.");
                break;
            case ListedState::Unreadable:
                check.line("  " + shownName + ": " + listed.path.string() + " cannot be read" + where);
                check.add(fitted("the file list names an unreadable file: ", listed.path.string(), ""),
                          "Let the user the BBS runs the door as read it (chmod a+r).");
                break;
        }
        allSendable = false;
    }
    return allSendable;
}

// The three command lines as they will run; whether the Zmodem one fits.
bool checkCommands(Check& check, const ConfigRead& config, const DropFileRead& dropFile) {
    check.line("");
    check.line("Transfer commands, as the door will run them (at most " + std::to_string(maximumCommandLength) +
               " bytes each):");
    // Items and lines that weren't read are empty strings here. The commands are still built and
    // shown, with those parts blank, and their length is still checked.
    const std::string& port = config.items[4];
    const std::string& list = config.items[3];
    const std::string& speed = dropFile.info.baudRate();
    struct Named {
        Protocol protocol;
        const char* name;
    };
    constexpr Named protocols[] = {
        {Protocol::Zmodem, "Zmodem"}, {Protocol::Ymodem, "Ymodem"}, {Protocol::Puma, "Puma"}};
    bool zmodemFits = true;
    for (const Named& named : protocols) {
        const std::string command = transferCommand(named.protocol, port, speed, list);
        std::string label = std::string(named.name) + ", " + std::to_string(command.size()) + " bytes:";
        label.resize(20, ' ');
        check.line("  " + label + shown(command));
        // A command of exactly the maximum length fits; one byte more is reported as 1 over the
        // limit.
        if (command.size() > maximumCommandLength) {
            check.add("the " + std::string(named.name) + " command is " + std::to_string(command.size()) + " bytes, " +
                          std::to_string(command.size() - maximumCommandLength) + " over the limit of " +
                          std::to_string(maximumCommandLength),
                      "Shorten the file list's name (QGATE.CFG item 4) or the port (item 5); " +
                          doorEndsWith(ErrorNumber::IllegalFunctionCall));
            // A Ymodem or Puma command that is too long is a finding too, but the verdict at the
            // end of the report speaks of Zmodem alone.
            if (named.protocol == Protocol::Zmodem) zmodemFits = false;
        }
    }
    return zmodemFits;
}

// Whether the dsz found is qgate's adapter to lrzsz, which names its settings.
bool isAdapter(const std::filesystem::path& dsz) {
    // A plain search for the setting's name near the start of the file; a dsz that mentions it
    // only after the first 8192 bytes is treated as some other program.
    return fileBytes(dsz, adapterMarkBytes).find("QGATE_SZ") != std::string::npos;
}

// The adapter's sender: QGATE_SZ (or QGATE_SB) if set, else lrzsz's name or its l-prefixed one.
std::filesystem::path adapterSender(Check& check, const char* variable, const char* name, const char* alternative) {
    // A variable that is set but empty counts as unset. One that names a program that can't be
    // found gives an empty path: the usual names aren't tried in its place, even if sz is on PATH.
    if (const char* set = std::getenv(variable); set != nullptr && *set != '\0')
        return findProgram(set, check.path, check.directory);
    std::filesystem::path found = findProgram(name, check.path, check.directory);
    return found.empty() ? findProgram(alternative, check.path, check.directory) : found;
}

// The note follows the path directly, so a caller passes it with its own leading blank or colon.
std::string programLine(const char* name, const std::filesystem::path& found, const std::string& note) {
    std::string label = name;
    label.resize(14, ' ');
    return "  " + label + (found.empty() ? std::string("not found") : found.string()) + note;
}

// Looks up everything a transfer needs. The interpreter, dsz and, behind the adapter, sz decide
// the result; without sb or puma the Zmodem download is unaffected.
bool checkPrograms(Check& check) {
    check.line("");
    check.line("Programs, on the transfer commands' PATH:");
    // Uses shown for its escapes only: the first and last characters, the added quotes, are taken
    // off again.
    check.line("  PATH=" + shown(check.path).substr(1, shown(check.path).size() - 2));
    bool works = true;

    const std::string shell = commandInterpreter();
    // The interpreter is tested as a file name, without a search of PATH: a COMSPEC of plain "sh"
    // would mean a file in the current directory.
    const bool shellRuns = isRunnable(shell);
    check.line(programLine("interpreter", shellRuns ? std::filesystem::path(shell) : std::filesystem::path(),
                           shell == "/bin/sh" ? "" : " (COMSPEC)"));
    if (!shellRuns) {
        check.add(fitted("COMSPEC names ", shell, ", which cannot be run"),
                  "Unset COMSPEC or name /bin/sh in it; " + doorEndsWith(ErrorNumber::IllegalFunctionCall));
        works = false;
    }

    const std::filesystem::path dsz = findProgram("dsz", check.path, check.directory);
    const bool adapter = !dsz.empty() && isAdapter(dsz);
    check.line(programLine("dsz", dsz, adapter ? " (qgate's adapter to lrzsz)" : ""));
    if (dsz.empty()) {
        check.add("dsz is not on the transfer commands' PATH",
                  "Install the qgate package or `make install`, whose door adds its adapter's directory "
                  "(PREFIX/lib/qgate) to PATH, or put contrib/dsz's directory on the door's PATH; the caller "
                  "gets \"Download failed.\"");
        works = false;
    }
    // For any other dsz the lrzsz programs aren't looked for, and their absence isn't reported.
    if (adapter) {
        const std::filesystem::path sz = adapterSender(check, "QGATE_SZ", "sz", "lsz");
        check.line(programLine("sz", sz, " (the adapter's Zmodem sender)"));
        if (sz.empty()) {
            check.add("lrzsz's sz is not on PATH: the adapter cannot send by Zmodem",
                      "Install lrzsz (apt-get install lrzsz), or name the sender in QGATE_SZ.");
            works = false;
        }
        const std::filesystem::path sb = adapterSender(check, "QGATE_SB", "sb", "lsb");
        check.line(programLine("sb", sb, " (the adapter's Ymodem sender)"));
        // Adds a finding but leaves works as it is, since sb serves Ymodem only.
        if (sb.empty())
            check.add("lrzsz's sb is not on PATH: the adapter cannot send by Ymodem",
                      "Install lrzsz (apt-get install lrzsz), or name the sender in QGATE_SB.");
    }
    const std::filesystem::path puma = findProgram("puma", check.path, check.directory);
    check.line(programLine("puma", puma, puma.empty() ? ": a caller who picks Puma gets \"Download failed.\"" : ""));
    return works;
}

}  // namespace

// Runs the steps in order, then sets the collected findings and the verdict below their report
// lines.
SetupCheck checkSetup(const std::filesystem::path& directory, const std::string& path) {
    Check check;
    std::error_code error;
    check.directory = std::filesystem::absolute(directory, error).lexically_normal();
    // "/bbs/node1/." normalizes to "/bbs/node1/", whose last part is empty; parent_path makes it
    // "/bbs/node1". With the slash left on, checkFileList's comparison of directories would fail.
    // The root keeps its slash.
    if (check.directory.has_filename() == false && check.directory != check.directory.root_path())
        check.directory = check.directory.parent_path();
    check.path = path;
    check.line("qgate set-up check of " + check.directory.string());
    check.line("");

    bool works = false;
    if (!std::filesystem::is_directory(check.directory, error)) {
        check.add(fitted("no directory ", check.directory.string(), ""),
                  "Name the node directory the BBS starts the door in: qgate --check DIRECTORY.");
    } else {
        const ConfigRead config = checkConfig(check);
        const DropFileRead dropFile = checkDropFile(check);
        // Each result goes into a variable of its own. Joined directly with &&, the calls would
        // stop at the first failure and the later steps would be absent from the report.
        const bool listWorks = checkFileList(check, config);
        const bool commandFits = checkCommands(check, config, dropFile);
        const bool programsWork = checkPrograms(check);
        works = config.count == configItemCount && dropFile.count >= DropFileInfo::lineCount && listWorks &&
                commandFits && programsWork;
    }

    SetupCheck result;
    // May be true while problems isn't empty, for instance when only sb is missing.
    result.downloadWorks = works;
    check.line("");
    if (check.findings.empty()) {
        check.line("No problems found.");
    } else {
        check.line(std::to_string(check.findings.size()) + (check.findings.size() == 1 ? " problem:" : " problems:"));
        for (const Finding& finding : check.findings) {
            check.line("");
            check.line("* " + finding.problem);
            // The indent of two puts the fix under the problem's text, behind the "* ". wrapped
            // ends its own last line, so the text is appended directly and not through line().
            check.report += wrapped(finding.fix, "  ");
            result.problems.push_back(finding.problem);
        }
    }
    check.line("");
    check.line(works ? "A caller's Zmodem download would work."
                     : "A caller's Zmodem download would not work: fix the problems above.");
    // Moved out only now, after the last line has been added; check.report must not be used after
    // this.
    result.report = std::move(check.report);
    return result;
}

}  // namespace qgate
