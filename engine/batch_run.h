// The batch run: repairs every listed document one after the other and writes the
// progress log. One implementation serves both front ends: the desktop program's worker
// thread and the command-line program. The front end supplies an IBatchHost.
#pragma once

#include <string>

#include "engine/log_sink.h"

namespace engine {

inline constexpr wchar_t kLogStarted[] = L"Repairing process started";
inline constexpr wchar_t kLogRule[] =
    L"==================================================================";
inline constexpr wchar_t kLogFileNamePrefix[] = L"File Name : ";
inline constexpr wchar_t kAbortMessage[] = L"Saving abort by user";
// The second header line; %d of %d, with a blank before the line end.
std::wstring FormatProcessingLine(int position, int count);

class IBatchHost : public ILogSink {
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
};

struct BatchOutcome {
    int listed = 0;  // rows processed
    int stored = 0;  // repaired documents stored
    bool aborted = false;
};

BatchOutcome RunBatch(IBatchHost& host);

}  // namespace engine
