// The stop request from the console's Ctrl+C and Ctrl+Break events.
#include <atomic>
#include <cstring>

#include "platform/stop_request.h"
#include "platform/win32.h"

namespace platform {

namespace {

std::atomic<int> g_presses{0};
const char* g_note = "";

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing the console, logging off, shutting down: the default
    }
    if (g_presses.fetch_add(1) > 0) {
        return FALSE;  // a second press: the default handler ends the program at once
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_note, static_cast<DWORD>(std::strlen(g_note)),
              &written, nullptr);
    return TRUE;
}

}  // namespace

void ListenForStopRequest(const char* note) {
    g_note = note;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
    return g_presses.load() > 0;
}

}  // namespace platform
