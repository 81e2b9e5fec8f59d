// qgate-call's command line: qgate-call [-d DOWNLOADS] [-t SECONDS] [DIRECTORY] [-- COMMAND...]
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace qgate::call {

struct CallOptions {
    std::filesystem::path doorDirectory = ".";
    std::filesystem::path downloads = "downloads";
    std::vector<std::string> command;  // empty: the qgate beside qgate-call
    // A download that gets nothing from the door for this long is ended.
    std::chrono::seconds transferTimeout{60};
};

enum class CallRequest { Help, Version };

// The options, a request for help or the version, or a message on what is wrong.
struct UsageError {
    std::string message;
};
using ParsedCommandLine = std::variant<CallOptions, CallRequest, UsageError>;

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();

}  // namespace qgate::call
