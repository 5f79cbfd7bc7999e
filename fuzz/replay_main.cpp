// Replays inputs through a fuzz target without libFuzzer, for the ordinary test run:
// every file named, and every file in every folder named (hidden ones aside), in name
// order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        struct stat st {};
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "cannot find %s\n", argv[i]);
            return 2;
        }
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names = fuzzsupport::Entries(argv[i]);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                if (name[0] == '.') {
                    continue;  // .gitkeep and the like
                }
                files.push_back(std::string(argv[i]) + "/" + name);
            }
        } else {
            files.push_back(argv[i]);
        }
    }
    // Everything is read first: a target may change the current directory.
    std::vector<std::vector<std::uint8_t>> inputs(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!fuzzsupport::ReadBytes(files[i], inputs[i])) {
            std::fprintf(stderr, "cannot read %s\n", files[i].c_str());
            return 2;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::printf("%s\n", files[i].c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(inputs[i].data(), inputs[i].size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
