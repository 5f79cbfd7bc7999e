#include "ui/batch_thread.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "engine/batch_run.h"
#include "ui/progress_log.h"
#include "ui/run_report.h"
#include "widgets/custom_message.h"
#include "widgets/rich_edit_ctrl_gs.h"
#include "widgets/shell_services.h"

std::atomic<QThread*> g_pBatchThread{nullptr};

const QString kGuideWaitText =
    QStringLiteral("Please wait\u2026 repairing of file(s) is in progress");
const QString kGuideCompletionText = QStringLiteral(
    "File repair and saving process completed successfully. Click Back to go back to main "
    "window for repairing more file(s) or click Exit to quit the application.");

namespace {

// Where the words Back and Exit stand in the completion text.
constexpr int kCompletionBackFirst = 61;
constexpr int kCompletionExitFirst = 128;
constexpr int kCompletionWordLength = 4;

const QString kStopQuestion = QStringLiteral("Are you sure you want to stop the saving process ?");

QString Text(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// Holds the worker while the Stop question is open. The worker passes the gate before
// each log append, at each report of its progress and before each document; the
// user-interface thread only takes the mutex to flip the flag, so it never waits for the
// worker.
class CWorkerGate {
public:
    void Hold() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }

    void Release() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held) {
            m_waiting = true;
            m_released.wait(lock, [this] { return !m_held; });
            m_waiting = false;
        }
    }

    bool IsWaiting() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    bool m_waiting = false;
};

CWorkerGate g_gate;

// The batch loop's view of the desktop program. Every call comes from the worker and is
// carried out on the user-interface thread, in order, while the worker waits; only the
// scroll after an engine line is posted without waiting. Should the view go away during a
// run, the calls do nothing and the loop runs out without touching it.
class CDesktopBatchHost final : public engine::IBatchHost {
public:
    CDesktopBatchHost(const CBatchViewParts& parts, QObject* ui)
        : m_parts(parts), m_view(parts.view), m_ui(ui) {}

    int RowCount() override {
        return OnUi([this] { return m_parts.list ? m_parts.list->topLevelItemCount() : 0; });
    }

    std::wstring RowPath(int row) override {
        return OnUi([this, row] {
            const QTreeWidgetItem* item = m_parts.list ? m_parts.list->topLevelItem(row) : nullptr;
            return item ? item->text(0).toStdWString() : std::wstring();
        });
    }

    std::wstring Destination() override {
        return OnUi([this] {
            return m_parts.destination ? m_parts.destination->toStdWString() : std::wstring();
        });
    }

    void SetLogText(const std::wstring& text) override {
        g_gate.Pass();
        OnUi([this, &text] {
            if (m_parts.log) {
                m_parts.log->SetText(Text(text));
            }
        });
    }

    void AppendLogText(const std::wstring& text) override {
        g_gate.Pass();
        OnUi([this, &text] { Append(Text(text)); });
    }

    // A line from the engine: appended with its line end, then the log is scrolled to its
    // end by a posted request.
    void AppendLine(const std::wstring& line) override {
        g_gate.Pass();
        OnUi([this, &line] { Append(Text(line) + QStringLiteral("\r\n")); });
        QMetaObject::invokeMethod(
            m_ui,
            [this] {
                if (m_view && m_parts.log) {
                    QScrollBar* bar = m_parts.log->verticalScrollBar();
                    bar->setValue(bar->maximum());
                }
            },
            Qt::QueuedConnection);
    }

    void ShowWaitText() override {
        OnUi([this] {
            if (m_parts.guide) {
                m_parts.guide->SetPlainTextRegular(kGuideWaitText);
            }
        });
    }

    // Passed on when the share of the stage done has moved by a thousandth, or the stage
    // changed or ended, and at most every few milliseconds otherwise: the engine tells its
    // progress far more often than a bar can show it.
    void OnRepairProgress(engine::RepairStage stage, std::int64_t done,
                          std::int64_t total) override {
        // A place where a held worker stops too: the bar does not move while the Stop
        // question is open.
        g_gate.Pass();
        const int permille =
            total > 0 ? int(std::min<std::int64_t>(done, total) * 1000 / total) : 0;
        const bool newStage = !m_progressTimer.isValid() || stage != m_lastStage;
        const bool ended = total > 0 && done >= total;
        if (!newStage && !ended &&
            (permille == m_lastPermille || m_progressTimer.elapsed() < kProgressInterval)) {
            return;
        }
        m_lastStage = stage;
        m_lastPermille = permille;
        m_progressTimer.start();
        QMetaObject::invokeMethod(
            m_ui,
            [this, stage, done, total] {
                if (m_view && m_parts.progress) {
                    m_parts.progress(stage, done, total);
                }
            },
            Qt::QueuedConnection);
    }

    void DocumentDone(const engine::DocumentOutcome& document) override {
        m_progressTimer.invalidate();
        OnUi([this, &document] {
            if (m_parts.documentDone) {
                m_parts.documentDone(document);
            }
        });
    }

    // The log ends with the run's summary line, as ordwyn-repair's output does.
    void RunEnded(const engine::BatchOutcome& outcome) override {
        m_outcome = outcome;
        AppendLine(engine::FormatSummaryLine(outcome, Destination()));
        OnUi([this] {
            if (m_parts.runEnded) {
                m_parts.runEnded(m_outcome);
            }
        });
    }

    // The usual completion text when every document was stored whole; otherwise what
    // happened, with the same sentence about Back and Exit.
    void ShowCompletionText() override {
        OnUi([this] {
            CRichEditCtrlGS* guide = m_parts.guide;
            if (!guide) {
                return;
            }
            if (RunWentWhole(m_outcome)) {
                guide->SetPlainTextRegular(kGuideCompletionText);
                guide->ToggleBold(kCompletionBackFirst, kCompletionWordLength);
                guide->ToggleBold(kCompletionExitFirst, kCompletionWordLength);
            } else {
                const QString text = GuideTextAfter(m_outcome);
                guide->SetPlainTextRegular(text);
                guide->ToggleBold(int(text.indexOf(QStringLiteral("Click Back"))) + 6,
                                  kCompletionWordLength);
                guide->ToggleBold(int(text.indexOf(QStringLiteral("click Exit"))) + 6,
                                  kCompletionWordLength);
            }
            QTextCursor cursor = guide->textCursor();
            cursor.clearSelection();
            guide->setTextCursor(cursor);
        });
    }

    void ResetAbort() override {
        OnUi([this] {
            if (m_parts.abort) {
                m_parts.abort->store(false);
            }
        });
    }

    bool AbortRequested() override {
        // Asked before each document: the place where a held worker stops between documents.
        g_gate.Pass();
        return OnUi([this] { return m_parts.abort ? m_parts.abort->load() : false; });
    }

    void ShowAbortMessage() override {
        OnUi([this] { IShellServices::Get().MessageOk(m_view, Text(engine::kAbortMessage)); });
    }

    void ShowCompletionMessage(const std::wstring& destination) override {
        OnUi([this, &destination] {
            // On the heap and watched: closing the main window while the box is open must
            // not delete it twice.
            QPointer<CCustomMessage> box = new CCustomMessage(m_view->window());
            box->m_strPath = Text(destination);
            if (!RunWentWhole(m_outcome)) {
                box->m_strMessage = CompletionMessageAfter(m_outcome);
            }
            IShellServices::Get().ExecDialog(*box);
            delete box.data();
        });
    }

    void ShowFinishedPage() override {
        OnUi([this] {
            for (QAbstractButton* hidden : {m_parts.stop, m_parts.next}) {
                if (hidden) {
                    hidden->hide();
                }
            }
            for (QAbstractButton* shown : {m_parts.back, m_parts.exit}) {
                if (shown) {
                    shown->show();
                }
            }
            if (m_parts.finishedPage) {
                m_parts.finishedPage();
            }
        });
    }

private:
    // Runs f on the user-interface thread and waits for it; nothing runs once the view has
    // gone. The view pointer is read there only.
    template <typename F>
    std::invoke_result_t<F> OnUi(F f) {
        using Result = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                m_ui,
                [this, &f] {
                    if (m_view) {
                        f();
                    }
                },
                Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                m_ui,
                [this, &f, &result] {
                    if (m_view) {
                        result = f();
                    }
                },
                Qt::BlockingQueuedConnection);
            return result;
        }
    }

    void Append(const QString& more) {
        if (m_parts.log) {
            m_parts.log->AppendText(more);
        }
    }

    const CBatchViewParts m_parts;
    const QPointer<QWidget> m_view;
    QObject* const m_ui;
    engine::BatchOutcome m_outcome;  // of the run, once it has ended
    // What was last passed on of the document's progress, and when.
    static constexpr qint64 kProgressInterval = 20;  // milliseconds
    QElapsedTimer m_progressTimer;
    engine::RepairStage m_lastStage = engine::RepairStage::Scanning;
    int m_lastPermille = -1;
};

class CBatchThread final : public QThread {
public:
    explicit CBatchThread(const CBatchViewParts& parts) : m_host(parts, &m_ui) {}

protected:
    void run() override {
        engine::RunBatch(m_host);
        QThread* self = this;
        g_pBatchThread.compare_exchange_strong(self, nullptr);
    }

private:
    QObject m_ui;  // lives on the user-interface thread; the host's calls are queued to it
    CDesktopBatchHost m_host;
};

}  // namespace

void StartBatchThread(const CBatchViewParts& parts) {
    if (g_pBatchThread.load() != nullptr) {
        return;  // one run at a time
    }
    auto* thread = new CBatchThread(parts);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    g_pBatchThread.store(thread);
    thread->start(QThread::NormalPriority);
}

void StopBatch(const CBatchViewParts& parts) {
    if (g_pBatchThread.load() == nullptr) {
        return;
    }
    g_gate.Hold();
    if (IShellServices::Get().AskYesNo(parts.view, kStopQuestion)) {
        if (parts.stop) {
            parts.stop->hide();
        }
        if (parts.abort) {
            parts.abort->store(true);
        }
    }
    g_gate.Release();
}

bool BatchWorkerIsHeld() {
    return g_gate.IsWaiting();
}
