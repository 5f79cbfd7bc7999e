// The batch run: repairs every listed document one after the other and writes the
// progress log. One implementation serves both front ends: the desktop program's worker
// thread and the command-line program. The front end supplies an IBatchHost.
#pragma once

#include <string>
#include <vector>

#include "engine/log_sink.h"
#include "engine/repair_progress.h"
#include "engine/repair_result.h"

namespace engine {

inline constexpr wchar_t kLogStarted[] = L"Repairing process started";
inline constexpr wchar_t kLogRule[] =
    L"==================================================================";
inline constexpr wchar_t kLogFileNamePrefix[] = L"File Name : ";
inline constexpr wchar_t kAbortMessage[] = L"Saving abort by user";
// The second header line; %d of %d, with a blank before the line end.
std::wstring FormatProcessingLine(int position, int count);

// One listed document and what became of it.
struct DocumentOutcome {
    int position = 0;  // 1-based row of the list
    std::wstring path;
    RepairResult result;
};

struct BatchOutcome {
    int listed = 0;  // rows processed
    int rows = 0;    // rows listed when the run ended
    int stored = 0;  // repaired documents stored
    int storedWithLosses = 0;
    bool aborted = false;
    // One per listed row, in list order; the rows a stop left out come last, as Stopped.
    std::vector<DocumentOutcome> documents;

    bool AllStoredWhole() const { return stored == rows && storedWithLosses == 0; }
};

// The run's last word, as ordwyn-repair prints it: "Repair finished: N of M documents stored
// in DIR" (M: the documents processed), or after a stop "Repair stopped: N of M documents
// stored in DIR" (M: every listed document). No line end.
std::wstring FormatSummaryLine(const BatchOutcome& outcome, const std::wstring& destination);

// The front end also hears how far the document under way has come (IRepairProgress).
class IBatchHost : public ILogSink, public IRepairProgress {
public:
    // The listed documents, read afresh before each document.
    virtual int RowCount() = 0;
    virtual std::wstring RowPath(int row) = 0;
    // The destination folder, ending in the separator.
    virtual std::wstring Destination() = 0;

    // Replaces the whole progress log with text (lines already end in CR LF).
    virtual void SetLogText(const std::wstring& text) = 0;
    // Appends text (lines already end in CR LF) without scrolling. The engine's own lines
    // arrive through ILogSink::AppendLine, which appends the line, CR LF, and scrolls.
    virtual void AppendLogText(const std::wstring& text) = 0;

    virtual void ShowWaitText() = 0;
    virtual void ShowCompletionText() = 0;

    virtual void ResetAbort() = 0;
    virtual bool AbortRequested() = 0;

    // The end of a run: "Saving abort by user", or the completion box naming the
    // destination; then the finished page.
    virtual void ShowAbortMessage() = 0;
    virtual void ShowCompletionMessage(const std::wstring& destination) = 0;
    virtual void ShowFinishedPage() = 0;

    // Told after each document the run took on, once its lines are in the log.
    virtual void DocumentDone(const DocumentOutcome&) {}
    // Told once the loop has ended, before the completion text and the messages, which can
    // then say what happened.
    virtual void RunEnded(const BatchOutcome&) {}
};

BatchOutcome RunBatch(IBatchHost& host);

}  // namespace engine
