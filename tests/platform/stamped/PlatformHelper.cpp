// A stamped program the tests start as a second process.
//   version [file]     prints this program's version, then that of file
#include <cstdio>
#include <string>

#include "engine/base/QnUtils.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "version") {
        std::printf("%s\n", GetAppVersion("").c_str());
        if (argc > 2) std::printf("%s\n", GetAppVersion(argv[2]).c_str());
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
