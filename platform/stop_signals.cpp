// Stop requests from outside (Ctrl+C, SIGTERM, SIGHUP) and the file size signal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_stops{0};
void (*g_onFirst)(int) = nullptr;

// The temporary copy StoreNewFile is writing; read by the handler only while g_partialSet.
char g_partial[PATH_MAX];
std::atomic<bool> g_partialSet{false};

extern "C" void OnStopSignal(int signal) {
    if (g_stops.fetch_add(1) == 0 && g_onFirst != nullptr) {
        g_onFirst(signal);
        return;
    }
    // Ended at once: a copy under way must not stay behind in the destination.
    if (g_partialSet.load()) {
        unlink(g_partial);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the default action ends the program
}

}  // namespace

namespace detail {

void SetPartialCopy(const std::string& nativePath) {
    g_partialSet.store(false);
    if (nativePath.empty() || nativePath.size() >= sizeof g_partial) {
        return;
    }
    std::memcpy(g_partial, nativePath.c_str(), nativePath.size() + 1);
    g_partialSet.store(true);
}

}  // namespace detail

void InstallStopRequestHandlers(void (*onFirst)(int signal)) {
    IgnoreFileSizeSignal();
    g_onFirst = onFirst;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals) {
        sigaddset(&action.sa_mask, s);  // one handler at a time
    }
    action.sa_flags = SA_RESTART;
    for (const int s : kStopSignals) {
        sigaction(s, &action, nullptr);
    }
}

bool StopRequested() {
    return g_stops.load() > 0;
}

void IgnoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace platform
