// ordwyn-hold-open FILE: opens FILE with share mode 0, so that no other program can open it,
// writes "held" and a line end to standard output once it has it, and keeps it open until
// a line comes on its standard input or the input ends. Exit status 0, or 1 when FILE could not be
// opened.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: ordwyn-hold-open FILE\n", stderr);
        return 2;
    }
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "ordwyn-hold-open: cannot open the file (error %lu)\n",
                     GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    // Any input or its end lets go. (Waiting for the end alone could wait for ever: the
    // writing end of a pipe may have been inherited by other processes.)
    char buffer[256];
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return 0;
}
