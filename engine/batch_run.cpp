/*
 * Runs the repair of every row the host lists, in order, writes each document's header to the log,
 * and collects a per-document outcome. The host is asked before each document whether to stop and
 * how many rows there are. Rows left after a stop are recorded as Stopped. RunEnded, the
 * completion text, the message and the finished page then follow in that order.
 */
#include "engine/batch_run.h"

#include <cwchar>

#include "engine/repair_engine.h"
#include "platform/platform.h"

namespace engine {

std::wstring FormatProcessingLine(int position, int count) {
    wchar_t buffer[64];
    // The size is given in wide characters, not bytes.
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"Processing File %d of %d \r\n",
                  position, count);
    return buffer;
}

std::wstring FormatSummaryLine(const BatchOutcome& outcome, const std::wstring& destination) {
    // For example, a stop with 2 of 10 listed rows stored reads "Repair stopped: 2 of 10
    // documents".
    const int count = outcome.aborted ? outcome.rows : outcome.listed;
    return std::wstring(outcome.aborted ? L"Repair stopped: " : L"Repair finished: ") +
           std::to_wstring(outcome.stored) + L" of " + std::to_wstring(count) + L" document" +
           (count == 1 ? L"" : L"s") + L" stored in " + destination;
}

BatchOutcome RunBatch(IBatchHost& host) {
    BatchOutcome outcome;
    host.ShowWaitText();
    host.SetLogText(std::wstring(kLogStarted) + L"\r\n");
    host.ResetAbort();

    int row = 0;
    // RowCount is read again on every pass, so the list may change during the run.
    for (; row < host.RowCount(); ++row) {
        // A stop takes effect only between documents. The document under way finishes first.
        if (host.AbortRequested()) {
            break;
        }
        DocumentOutcome document;
        document.position = row + 1;
        document.path = host.RowPath(row);
        host.AppendLogText(std::wstring(kLogRule) + L"\r\n" +
                           FormatProcessingLine(row + 1, host.RowCount()) + kLogFileNamePrefix +
                           document.path + L"\r\n");
        ++outcome.listed;
        if (platform::Exists(document.path)) {
            CRepairEngine engine;
            engine.m_pProgress = &host;
            engine.RepairDocument(document.path, host.Destination(), host);
            document.result = engine.m_result;
        } else {
            // A missing file never reaches the engine. It counts as listed but not stored.
            document.result.reason = NotStoredReason::FileMissing;
        }
        if (document.result.stored) {
            ++outcome.stored;
            if (!document.result.lossesLine.empty()) {
                ++outcome.storedWithLosses;
            }
        }
        host.DocumentDone(document);
        outcome.documents.push_back(std::move(document));
    }
    outcome.rows = host.RowCount();
    // The rows a stop left out.
    for (; row < outcome.rows; ++row) {
        DocumentOutcome document;
        document.position = row + 1;
        document.path = host.RowPath(row);
        document.result.reason = NotStoredReason::Stopped;
        outcome.documents.push_back(std::move(document));
    }

    // An abort requested after the last document still marks the run as aborted.
    outcome.aborted = host.AbortRequested();
    host.RunEnded(outcome);
    host.ShowCompletionText();
    if (outcome.aborted) {
        host.ShowAbortMessage();
    } else {
        host.ShowCompletionMessage(host.Destination());
    }
    host.ShowFinishedPage();
    return outcome;
}

}  // namespace engine
