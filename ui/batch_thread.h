// The batch run of the desktop program: one worker thread that drives the shared batch
// loop (engine/batch_run.h) and reaches the view's controls only through the
// user-interface thread.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

#include "engine/batch_run.h"

class QAbstractButton;
class QThread;
class QTreeWidget;
class QWidget;
class CProgressLog;
class CRichEditCtrlGS;

// The controls and state of the view that a batch run uses. The view owns all of them.
struct CBatchViewParts {
    QWidget* view = nullptr;           // owner of the message boxes
    QTreeWidget* list = nullptr;       // column 0 of each row: a document's full path
    CProgressLog* log = nullptr;       // the progress log
    CRichEditCtrlGS* guide = nullptr;  // the guide pane
    QAbstractButton* next = nullptr;
    QAbstractButton* back = nullptr;
    QAbstractButton* stop = nullptr;
    QAbstractButton* exit = nullptr;
    std::atomic<bool>* abort = nullptr;    // m_bAbort
    const QString* destination = nullptr;  // m_strDestination, ends in the separator

    // Told on the user-interface thread: what became of each document once its lines are in
    // the log, and of the whole run once the loop has ended (before the completion texts).
    std::function<void(const engine::DocumentOutcome&)> documentDone;
    std::function<void(const engine::BatchOutcome&)> runEnded;
    // Told on the user-interface thread once the finished page's buttons are shown.
    std::function<void()> finishedPage;
    // How far the document under way has come, told on the user-interface thread now and
    // then (a few dozen times a second at most), never between a document's end and the
    // next document's start.
    std::function<void(engine::RepairStage stage, qint64 done, qint64 total)> progress;
};

// The running worker, null while no run is active. The worker clears it as its very last
// action.
extern std::atomic<QThread*> g_pBatchThread;

// Guide texts of the run.
extern const QString kGuideWaitText;
extern const QString kGuideCompletionText;

// Starts the worker for the view (the view's Next handler calls it after its checks) and
// stores it in g_pBatchThread. The worker deletes itself when it has finished.
void StartBatchThread(const CBatchViewParts& parts);

// The view's Stop handler: holds the worker, asks "Are you sure you want to stop the saving
// process ?", and on Yes hides Stop and requests the abort; releases the worker in every
// case. Does nothing while no run is active.
void StopBatch(const CBatchViewParts& parts);

// True while the worker waits at its gate, held by StopBatch (for tests and diagnostics).
bool BatchWorkerIsHeld();
