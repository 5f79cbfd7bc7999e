// The stop request from SIGINT.
#include "platform/stop_request.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace platform {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;
const char* g_note = "";
std::size_t g_noteLength = 0;

extern "C" void OnInterrupt(int) {
    g_stopRequested = 1;
    const ssize_t written = write(STDERR_FILENO, g_note, g_noteLength);
    (void)written;
}

}  // namespace

void ListenForStopRequest(const char* note) {
    g_note = note;
    g_noteLength = std::strlen(note);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C gets the default action and ends the program at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

bool StopRequested() {
    return g_stopRequested != 0;
}

}  // namespace platform
