/*
 * Converts each argument after the program's name with FromNative, keeping their order.
 */
#include "platform/arguments.h"

#include "platform/platform.h"

namespace platform {

std::vector<std::wstring> ProgramArguments(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(FromNative(argv[i]));
    }
    return args;
}

}  // namespace platform
