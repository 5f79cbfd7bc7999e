/*
 * Ignores argc and argv and splits the process's UTF-16 command line with CommandLineToArgvW,
 * skipping entry 0.
 */
#include "platform/arguments.h"
#include "platform/win32.h"
// After <windows.h>, which it builds on.
#include <shellapi.h>

namespace platform {

std::vector<std::wstring> ProgramArguments(int, char**) {
    std::vector<std::wstring> args;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the split fails, the list is empty.
    if (list == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.emplace_back(list[i]);
    }
    // The strings are already copied into args, so the array can be freed.
    LocalFree(list);
    return args;
}

}  // namespace platform
