// Stop requests from the console: Ctrl+C and Ctrl+Break ask the run to stop once the
// document under way is finished; a second one ends the program at once. Closing the console
// window, logging off and shutting down end the program whatever a handler does (the system
// waits a few seconds at most), so those end it at once too. Whenever the program is ended
// this way, a copy that StoreNewFile is writing under its temporary name is deleted first.
// Windows has no file size signal: a write past a limit simply fails.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {

namespace {

std::atomic<int> g_stops{0};
void (*g_onFirst)(int) = nullptr;

// The temporary copy StoreNewFile is writing. The console handler runs on a thread of its
// own (not inside an interrupted one), so a lock is safe here.
std::mutex g_partialMutex;
std::wstring g_partial;

void DeletePartialCopy() {
    std::lock_guard lock(g_partialMutex);
    if (!g_partial.empty()) {
        // The copy is open with FILE_SHARE_DELETE: it goes once its handle closes, which
        // the end of the process does.
        SetFileAttributesW(g_partial.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(g_partial.c_str());
        g_partial.clear();
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool askable = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (g_stops.fetch_add(1) == 0 && askable) {
        if (g_onFirst != nullptr) {
            g_onFirst(static_cast<int>(event));
        }
        return TRUE;
    }
    DeletePartialCopy();
    return FALSE;  // the default handler ends the program
}

}  // namespace

namespace detail {

void SetPartialCopy(const std::wstring& path) {
    std::lock_guard lock(g_partialMutex);
    g_partial = path;
}

}  // namespace detail

void InstallStopRequestHandlers(void (*onFirst)(int signal)) {
    g_onFirst = onFirst;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
    return g_stops.load() > 0;
}

void IgnoreFileSizeSignal() {}

}  // namespace platform
