// Finding a program as the command interpreter will: the first executable
// regular file of that name in the entries of a PATH.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qgate {

// The program's file, or an empty path when no entry of `path` holds it. A
// name with a slash is taken as it is. Relative entries, the empty one (the
// current directory) among them, are taken in `workingDirectory`, where the
// door runs its commands.
std::filesystem::path findProgram(std::string_view name, const std::string& path,
                                  const std::filesystem::path& workingDirectory);

// Whether the file is one the system would run: a regular file with execute permission.
bool isRunnable(const std::filesystem::path& file);

}  // namespace qgate
