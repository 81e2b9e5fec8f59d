// Where the installed dsz adapter lives, and the PATH that lets the transfer
// commands find it without shadowing a dsz the SysOp put on PATH himself.
#pragma once

#include <filesystem>
#include <string>

namespace qgate {

// PREFIX/lib/qgate for a program installed as PREFIX/bin/<program> (found from /proc/self/exe);
// an empty path when that directory holds no `dsz` (a build tree, for one).
std::filesystem::path adapterDirectory();

// The same for the program at `program`: the adapter directory of its prefix, or an empty path.
std::filesystem::path adapterDirectoryOf(const std::filesystem::path& program);

// `path` with `directory` appended as its last entry, unless `directory` is empty or already an entry.
std::string pathWithAdapter(const std::string& path, const std::filesystem::path& directory);

// The PATH that the door's transfer commands run with: the door's own PATH (the
// system's default search path when it has none) with the adapter directory
// added last. Without an adapter directory, the door's PATH as it is.
std::string transferCommandPath();

}  // namespace qgate
