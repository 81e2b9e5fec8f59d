// Stands in for a transfer program: writes its arguments, argv[0] first, each
// followed by a NUL byte, to the file named by RECORD_ARGS_FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* path = std::getenv("RECORD_ARGS_FILE");
    if (path == nullptr) {
        std::fputs("record_args: RECORD_ARGS_FILE is not set\n", stderr);
        return 2;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return 2;
    }
    for (int index = 0; index < argc; ++index) std::fwrite(argv[index], 1, std::strlen(argv[index]) + 1, file);
    return std::fclose(file) == 0 ? 0 : 2;
}
