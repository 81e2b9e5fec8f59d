// Stands in for an lrzsz sender: writes to the file named by RECORD_ARGS_FILE
// its arguments up to "--", argv[0] first, and then for each file after it
// what a receiver would get, the name without its folders, a colon and the
// bytes read from the file, each followed by a NUL byte. As lrzsz's sz does,
// it takes the argument "-" for its standard input, the caller's line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("RECORD_ARGS_FILE");
    if (path == nullptr) {
        std::fputs("record_sends: RECORD_ARGS_FILE is not set\n", stderr);
        return 2;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return 2;
    }
    bool files = false;
    for (int index = 0; index < argc; ++index) {
        std::string entry = argv[index];
        if (files) {
            const std::string::size_type slash = entry.rfind('/');
            const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
            if (entry == "-") {
                entry = "-:(standard input)";
            } else {
                std::ifstream in(entry, std::ios::binary);
                std::ostringstream bytes;
                if (in) bytes << in.rdbuf();
                entry = name + ":" + (in ? bytes.str() : "(cannot be read: " + std::string(std::strerror(errno)) + ")");
            }
        }
        files = files || entry == "--";
        std::fwrite(entry.data(), 1, entry.size() + 1, file);
    }
    return std::fclose(file) == 0 ? 0 : 2;
}
