// The program's command-line arguments as wide text.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name. POSIX systems hand them over as bytes, read as
// UTF-8 (FromNative); Windows hands over its own UTF-16 command line, which keeps names
// that the system's ANSI code page cannot spell (argv is not used there).
std::vector<std::wstring> ProgramArguments(int argc, char** argv);

}  // namespace platform
