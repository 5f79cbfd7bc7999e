#include "engine/batch_run.h"

#include <cwchar>

#include "engine/repair_engine.h"
#include "platform/platform.h"

namespace engine {

std::wstring FormatProcessingLine(int position, int count) {
    wchar_t buffer[64];
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"Processing File %d of %d \r\n",
                  position, count);
    return buffer;
}

BatchOutcome RunBatch(IBatchHost& host) {
    BatchOutcome outcome;
    host.ShowWaitText();
    host.SetLogText(std::wstring(kLogStarted) + L"\r\n");
    host.ResetAbort();

    for (int i = 0; i < host.RowCount(); ++i) {
        if (host.AbortRequested()) {
            break;
        }
        const std::wstring path = host.RowPath(i);
        host.AppendLogText(std::wstring(kLogRule) + L"\r\n" +
                           FormatProcessingLine(i + 1, host.RowCount()) + kLogFileNamePrefix +
                           path + L"\r\n");
        ++outcome.listed;
        if (platform::Exists(path)) {
            CRepairEngine engine;
            if (engine.RepairDocument(path, host.Destination(), host)) {
                ++outcome.stored;
            }
        }
    }

    host.ShowCompletionText();
    outcome.aborted = host.AbortRequested();
    if (outcome.aborted) {
        host.ShowAbortMessage();
    } else {
        host.ShowCompletionMessage(host.Destination());
    }
    host.ShowFinishedPage();
    return outcome;
}

}  // namespace engine
