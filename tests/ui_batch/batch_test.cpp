// The batch run of the desktop program on real widgets: a worker thread, the real engine,
// tiny documents built in code, and shell services that answer and record.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "tests/support/documents.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/ui_batch/batch_test_view.h"
#include "tests/ui_dialogs/fake_shell_services.h"
#include "ui/batch_thread.h"
#include "ui/progress_log.h"
#include "widgets/custom_message.h"
#include "widgets/rich_edit_ctrl_gs.h"

namespace {

// The separator of 66 '=' characters that opens each document's block in the log.
const QString kRule = QString(66, QLatin1Char('='));
// The exact question StopBatch puts to the shell; stopAnsweredNo compares it with what AskYesNo
// received.
const QString kStopQuestion = QStringLiteral("Are you sure you want to stop the saving process ?");

// The repair view on the running page: the list and the buttons but Stop hidden.
class CTestView : public CBatchTestView {
public:
    // Hiding the list, Next, Back and Exit leaves only Stop shown, as on the running page; tests
    // then see Back and Exit reappear when the finished page is shown.
    CTestView() {
        m_log->setReadOnly(true);
        m_list->hide();
        m_btnNext->hide();
        m_btnBack->hide();
        m_btnExit->hide();
        resize(500, 300);
    }
};

// A small, well-formed text document.
testsupport::Bytes TinyDocument(const std::string& words) {
    using testsupport::Member;
    using testsupport::ToBytes;
    // The mimetype member comes first and is stored (method 0); content.xml and the manifest keep
    // the default method 8 and are deflated, and none of them uses a descriptor.
    std::vector<Member> members(3);
    members[0].name = "mimetype";
    members[0].data = ToBytes("application/vnd.oasis.opendocument.text");
    members[0].method = 0;
    members[1].name = "content.xml";
    members[1].data = testsupport::TextContentXml("<text:p>" + words + "</text:p>");
    members[2].name = "META-INF/manifest.xml";
    members[2].data = ToBytes(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"/>");
    // Only the bytes are kept; the layout offsets are not needed here.
    return testsupport::BuildArchive(members).bytes;
}

QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// The log block of one document: header and, for a document that is there, the engine's
// lines ending with the stored name.
QString DocumentBlock(int position, int count, const QString& path, const QString& stored) {
    // Every line ends in CR LF, and "Processing File %1 of %2 " keeps its space before the line
    // end. For example, DocumentBlock(2, 2, path, QString()) gives just the rule, that header line
    // and the file name line.
    QString block = kRule + QStringLiteral("\r\n") +
                    QStringLiteral("Processing File %1 of %2 \r\n").arg(position).arg(count) +
                    QStringLiteral("File Name : ") + path + QStringLiteral("\r\n");
    // An empty stored name stands for a document that was missing at its turn, which gets only the
    // header.
    if (!stored.isEmpty()) {
        block += QStringLiteral(
                     "Opening file..\r\n"
                     "Opening file Done..\r\n"
                     "Extracting file content..\r\n"
                     "Extracting file content Done..\r\n"
                     "Making new file..\r\n"
                     "Making new file Done..\r\n"
                     "Repaired file name : ") +
                 stored + QStringLiteral("\r\n");
    }
    return block;
}

const QString kStarted = QStringLiteral("Repairing process started\r\n");

// Bold characters of the guide pane as ranges "first+count".
QStringList BoldRanges(const QTextEdit& edit) {
    QStringList ranges;
    // Each fragment is a run of characters with one format, so a bold word gives one range. "61+4"
    // means 4 characters starting at document position 61.
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The >= comparison also counts weights heavier than Bold.
            if (fragment.charFormat().fontWeight() >= QFont::Bold) {
                ranges << QStringLiteral("%1+%2").arg(fragment.position()).arg(fragment.length());
            }
        }
    }
    return ranges;
}

}  // namespace

// Each private slot is a QtTest test. initTestCase runs once, while init and cleanup run around
// every test.
class BatchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneDocument();
    void deletedFileGetsOnlyItsHeader();
    void stopAnsweredNo();
    void stopConfirmedDuringLastDocument();
    void userInterfaceRunsWhileWorkerIsHeld();
    void secondRunReplacesLog();
    void viewGoneDuringRun();
    void stopWithoutRunDoesNothing();
    void logAppendShowsWhatTheWholeTextShows_data();
    void logAppendShowsWhatTheWholeTextShows();
    void logChangedFromOutsideIsReadFromTheControl();
    void outcomeIsToldAsItWent_data();
    void outcomeIsToldAsItWent();

private:
    // The log's last line after a run that ended by itself, and after a stop.
    QString Finished(int stored, int count) const {
        // The plural "s" is added only when count is not 1. m_out already ends in a separator, so
        // it is joined directly; Finished(1, 2) gives "Repair finished: 1 of 2 documents stored in
        // " followed by m_out and CR LF.
        return QStringLiteral("Repair finished: %1 of %2 document%3 stored in ")
                   .arg(stored)
                   .arg(count)
                   .arg(count == 1 ? "" : "s") +
               m_out + QStringLiteral("\r\n");
    }
    QString Stopped(int stored, int count) const {
        // The same line as Finished with the word "finished" changed to "stopped".
        return QString(Finished(stored, count))
            .replace(QStringLiteral("finished"), QStringLiteral("stopped"));
    }

    // Starts the run and waits until the worker has ended and its thread object is gone.
    void RunToEnd(CTestView& view);
    QString WriteDocument(const QString& name, const std::string& words = "Hello");

    // Lives for the whole test case; its path becomes TMPDIR in initTestCase.
    QTemporaryDir m_tmp;
    // Made anew in init and destroyed in cleanup, which removes In, Out and every repaired file.
    std::unique_ptr<testsupport::TempDir> m_dir;
    QString m_in;
    QString m_out;  // ends in the separator
};

void BatchTest::initTestCase() {
    // The repair workspace goes below a temporary folder of this test's own.
    QVERIFY(m_tmp.isValid());
    // This is set before any test runs; on POSIX systems, where TMPDIR names the system temporary
    // folder, the TempDir made in init lands below m_tmp too.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
}

void BatchTest::init() {
    // A fresh tree for each test keeps documents and outputs from reaching the next test.
    m_dir = std::make_unique<testsupport::TempDir>();
    const QDir root(Q(m_dir->Path()));
    QVERIFY(root.mkpath(QStringLiteral("In")));
    QVERIFY(root.mkpath(QStringLiteral("Out")));
    m_in = root.filePath(QStringLiteral("In"));
    // The trailing '/' lets expectations append names such as "REC_A.odt" straight to m_out.
    m_out = root.filePath(QStringLiteral("Out")) + QLatin1Char('/');
}

void BatchTest::cleanup() {
    // A leftover batch thread means a test did not wait for its worker; this check fails in that
    // case before the folders go.
    QCOMPARE(g_pBatchThread.load(), nullptr);
    m_dir.reset();
}

QString BatchTest::WriteDocument(const QString& name, const std::string& words) {
    const QString path = QDir(m_in).filePath(name);
    if (!testsupport::WriteFileBytes(path.toStdWString(), TinyDocument(words))) {
        // qFatal ends the whole run, since QVERIFY cannot be used in a function that returns a
        // value.
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

void BatchTest::RunToEnd(CTestView& view) {
    StartBatchThread(view.Parts());
    // The QThread is read right after the start; the QPointer turns null once that object is
    // deleted.
    const QPointer<QThread> thread = g_pBatchThread.load();
    QVERIFY(!thread.isNull());
    // The wait keeps the event loop turning for up to 60 seconds, so the worker's queued log
    // updates and the dialogs are handled while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 60000);
    QCOMPARE(g_pBatchThread.load(), nullptr);
}

void BatchTest::oneDocument() {
    CFakeShellServices shell;
    CTestView view;
    view.show();
    const QString a = WriteDocument(QStringLiteral("A.odt"));
    view.List({a});
    view.m_strDestination = m_out;
    view.m_bAbort = true;  // left over from an earlier run; the run resets it
    // This text must not survive the run: the expected log begins with kStarted.
    view.m_log->SetText(QStringLiteral("old text\r\n"));

    bool activeWhileBoxOpen = false;
    bool finishedPageBeforeBoxClosed = true;
    QString boxPath;
    QString guideWhileBoxOpen;
    // Runs when the box is executed and records the state while it is open: the worker still
    // registered, the finished page not yet shown, the guide already showing the completion text.
    // Returning Accepted acts as the user's click.
    shell.onDialog = [&](QDialog& dialog) {
        activeWhileBoxOpen = g_pBatchThread.load() != nullptr;
        finishedPageBeforeBoxClosed = !view.m_btnBack->isHidden();
        guideWhileBoxOpen = view.m_guide->toPlainText();
        auto* box = qobject_cast<CCustomMessage*>(&dialog);
        if (box != nullptr) {
            boxPath = box->m_strPath;
            // The box is shown before grab() so that it is laid out; the screenshot goes beside
            // the test executable and a failed save is not checked.
            box->show();
            const QString shot = QDir(QCoreApplication::applicationDirPath())
                                     .filePath(QStringLiteral("screenshot-batch-completion.png"));
            box->grab().save(shot);
        }
        return int(QDialog::Accepted);
    };

    RunToEnd(view);

    const QString stored = m_out + QStringLiteral("REC_A.odt");
    const QString expected = kStarted + DocumentBlock(1, 1, a, stored) + Finished(1, 1);
    QCOMPARE(view.Log(), expected);
    // The control shows LF line ends where Log() keeps CR LF.
    QCOMPARE(view.m_log->toPlainText(),
             QString(expected).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(QFileInfo::exists(stored));

    const auto dialogs = shell.CallsOf(QStringLiteral("ExecDialog"));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0].text, QStringLiteral("CCustomMessage"));
    QVERIFY(dialogs[0].onUiThread);
    QCOMPARE(boxPath, m_out);
    QVERIFY(activeWhileBoxOpen);
    // Back was still hidden while the box was open, so the finished page only appears once the box
    // closes.
    QVERIFY(!finishedPageBeforeBoxClosed);
    QCOMPARE(guideWhileBoxOpen, kGuideCompletionText);
    QVERIFY(shell.CallsOf(QStringLiteral("MessageOk")).isEmpty());

    // The finished page, the completion text with Back and Exit in bold.
    QVERIFY(view.m_btnStop->isHidden());
    QVERIFY(view.m_btnNext->isHidden());
    QVERIFY(!view.m_btnBack->isHidden());
    QVERIFY(!view.m_btnExit->isHidden());
    QCOMPARE(view.m_guide->toPlainText(), kGuideCompletionText);
    // Positions 61 and 128 of kGuideCompletionText; the next two checks confirm that those are the
    // words Back and Exit.
    QCOMPARE(BoldRanges(*view.m_guide), (QStringList{"61+4", "128+4"}));
    QCOMPARE(kGuideCompletionText.mid(61, 4), QStringLiteral("Back"));
    QCOMPARE(kGuideCompletionText.mid(128, 4), QStringLiteral("Exit"));
    QCOMPARE(view.m_bAbort.load(), false);

    // The log was scrolled to its end.
    QScrollBar* bar = view.m_log->verticalScrollBar();
    // The scrolling can land after queued layout work, hence the retrying compare.
    QTRY_COMPARE(bar->value(), bar->maximum());
}

void BatchTest::deletedFileGetsOnlyItsHeader() {
    CFakeShellServices shell;
    CTestView view;
    const QString gone = WriteDocument(QStringLiteral("Gone.odt"));
    const QString b = WriteDocument(QStringLiteral("B.odt"));
    view.List({gone, b});
    view.m_strDestination = m_out;
    // The file is removed after listing, so the run meets a listed path that is gone.
    QVERIFY(QFile::remove(gone));

    RunToEnd(view);

    // The missing document still counts in "of 2" and gets its header, and one completion box is
    // still shown.
    QCOMPARE(view.Log(), kStarted + DocumentBlock(1, 2, gone, QString()) +
                             DocumentBlock(2, 2, b, m_out + QStringLiteral("REC_B.odt")) +
                             Finished(1, 2));
    QVERIFY(!QFileInfo::exists(m_out + QStringLiteral("REC_Gone.odt")));
    QCOMPARE(shell.CallsOf(QStringLiteral("ExecDialog")).size(), 1);
}

void BatchTest::stopAnsweredNo() {
    CFakeShellServices shell;
    // Answering false stands for pressing No to the stop question.
    shell.onAsk = [](const QString&) { return false; };
    CTestView view;
    const QString a = WriteDocument(QStringLiteral("A.odt"));
    const QString b = WriteDocument(QStringLiteral("B.odt"));
    view.List({a, b});
    view.m_strDestination = m_out;

    // Stop is pressed while the last document is being repaired.
    bool stopVisibleAfterNo = false;
    bool abortAfterNo = true;
    bool asked = false;
    // The log ends this way just after the last document begins. textChanged fires on the
    // user-interface thread after each append, and asked makes Stop be pressed only once.
    const QString trigger =
        QStringLiteral("File Name : ") + b + QStringLiteral("\r\nOpening file..\r\n");
    QObject::connect(view.m_log, &QPlainTextEdit::textChanged, view.m_log, [&] {
        if (!asked && view.Log().endsWith(trigger)) {
            asked = true;
            // StopBatch asks through the shell at once; after No, Stop stays visible and the abort
            // flag stays false.
            StopBatch(view.Parts());
            stopVisibleAfterNo = !view.m_btnStop->isHidden();
            abortAfterNo = view.m_bAbort;
        }
    });

    RunToEnd(view);

    QVERIFY(asked);
    const auto questions = shell.CallsOf(QStringLiteral("AskYesNo"));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions[0].text, kStopQuestion);
    QVERIFY(stopVisibleAfterNo);
    QVERIFY(!abortAfterNo);
    // The run went on as if Stop had not been pressed: both documents are stored, and the
    // completion box is shown rather than the abort message.
    QCOMPARE(view.Log(), kStarted + DocumentBlock(1, 2, a, m_out + QStringLiteral("REC_A.odt")) +
                             DocumentBlock(2, 2, b, m_out + QStringLiteral("REC_B.odt")) +
                             Finished(2, 2));
    QCOMPARE(shell.CallsOf(QStringLiteral("ExecDialog")).size(), 1);
    QVERIFY(shell.CallsOf(QStringLiteral("MessageOk")).isEmpty());
}

void BatchTest::stopConfirmedDuringLastDocument() {
    CFakeShellServices shell;
    CTestView view;
    const QString a = WriteDocument(QStringLiteral("A.odt"));
    const QString b = WriteDocument(QStringLiteral("B.odt"));
    view.List({a, b});
    view.m_strDestination = m_out;

    bool stopHidden = false;
    bool asked = false;
    const QString trigger =
        QStringLiteral("File Name : ") + b + QStringLiteral("\r\nOpening file..\r\n");
    QObject::connect(view.m_log, &QPlainTextEdit::textChanged, view.m_log, [&] {
        if (!asked && view.Log().endsWith(trigger)) {
            asked = true;
            // With the fake's default answer the stop goes through, and Stop is already hidden
            // when StopBatch returns.
            StopBatch(view.Parts());
            stopHidden = view.m_btnStop->isHidden();
        }
    });

    RunToEnd(view);

    QVERIFY(asked);
    QVERIFY(stopHidden);
    // The document under way was finished and stored.
    QCOMPARE(view.Log(), kStarted + DocumentBlock(1, 2, a, m_out + QStringLiteral("REC_A.odt")) +
                             DocumentBlock(2, 2, b, m_out + QStringLiteral("REC_B.odt")) +
                             Stopped(2, 2));
    QVERIFY(QFileInfo::exists(m_out + QStringLiteral("REC_B.odt")));
    const auto messages = shell.CallsOf(QStringLiteral("MessageOk"));
    QCOMPARE(messages.size(), 1);
    // After a confirmed stop, the abort message takes the place of the completion box and is shown
    // from the user-interface thread.
    QCOMPARE(messages[0].text, QStringLiteral("Saving abort by user"));
    QVERIFY(messages[0].onUiThread);
    QVERIFY(shell.CallsOf(QStringLiteral("ExecDialog")).isEmpty());
    // The count reads 2 of 2 because the last document was already under way when Stop was
    // confirmed.
    QCOMPARE(view.m_guide->toPlainText(),
             QStringLiteral("The repair was stopped. 2 of 2 documents were repaired and saved. "
                            "Click Back to go back to main window for repairing more file(s) or "
                            "click Exit to quit the application."));
    QVERIFY(!view.m_btnBack->isHidden());
    QVERIFY(!view.m_btnExit->isHidden());
    QVERIFY(view.m_btnNext->isHidden());
}

// While the Stop question is open the worker waits at its gate and the user-interface
// thread goes on with its timers.
void BatchTest::userInterfaceRunsWhileWorkerIsHeld() {
    CFakeShellServices shell;
    CTestView view;
    QStringList paths;
    for (const char* name : {"A.odt", "B.odt", "C.odt", "D.odt"}) {
        paths << WriteDocument(QString::fromLatin1(name));
    }
    const QString& a = paths[0];
    view.List(paths);
    view.m_strDestination = m_out;

    int ticksWhileHeld = 0;
    bool wasHeld = false;
    QString logWhenHeld;
    QString logAfterTicks;
    // The question's handler runs a nested event loop with a 2 ms ticker. When the worker is first
    // seen held, the log is snapshotted; 20 held ticks later it is snapshotted again. Equal
    // snapshots show that nothing was written while the worker waited, and the ticks show that
    // timers kept running. The 20-second single shot bounds the wait, and false answers No.
    shell.onAsk = [&](const QString&) {
        QEventLoop loop;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
            if (!wasHeld && BatchWorkerIsHeld()) {
                wasHeld = true;
                logWhenHeld = view.Log();
            }
            // Ticks are counted only from the first held tick on, so the loop quits at exactly 20.
            if (wasHeld && ++ticksWhileHeld == 20) {
                logAfterTicks = view.Log();
                loop.quit();
            }
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        ticker.start(2);
        loop.exec();
        return false;
    };
    bool asked = false;
    QObject::connect(view.m_log, &QPlainTextEdit::textChanged, view.m_log, [&] {
        if (!asked &&
            view.Log().endsWith(QStringLiteral("File Name : ") + a + QStringLiteral("\r\n"))) {
            asked = true;
            // Pressed a moment later, from a timer as a click comes from the window system,
            // while the worker goes on with the document.
            QTimer::singleShot(1, Qt::PreciseTimer, &view, [&] { StopBatch(view.Parts()); });
        }
    });

    RunToEnd(view);

    QVERIFY(asked);
    QVERIFY(wasHeld);
    QCOMPARE(ticksWhileHeld, 20);
    QCOMPARE(logAfterTicks, logWhenHeld);
    // After the answer the gate has been opened again.
    QVERIFY(!BatchWorkerIsHeld());
    QString expected = kStarted;
    // Since the answer was No, all four documents get complete blocks and are stored.
    for (int i = 0; i < paths.size(); ++i) {
        expected += DocumentBlock(i + 1, int(paths.size()), paths[i],
                                  m_out + QStringLiteral("REC_") + QFileInfo(paths[i]).fileName());
    }
    expected += Finished(4, 4);
    QCOMPARE(view.Log(), expected);
    QCOMPARE(shell.CallsOf(QStringLiteral("ExecDialog")).size(), 1);
}

void BatchTest::secondRunReplacesLog() {
    CFakeShellServices shell;
    CTestView view;
    const QString a = WriteDocument(QStringLiteral("A.odt"));
    view.List({a});
    view.m_strDestination = m_out;
    RunToEnd(view);
    QVERIFY(view.Log().contains(QStringLiteral("REC_A.odt")));

    const QString c = WriteDocument(QStringLiteral("C.odt"));
    // The same view and destination are reused, with only C listed; the second log must hold
    // nothing of the first run.
    view.List({c});
    RunToEnd(view);
    QCOMPARE(view.Log(), kStarted + DocumentBlock(1, 1, c, m_out + QStringLiteral("REC_C.odt")) +
                             Finished(1, 1));
    // One completion box per run, counted on the same shell.
    QCOMPARE(shell.CallsOf(QStringLiteral("ExecDialog")).size(), 2);
    // The guide texts of the second run start regular too: only Back and Exit are bold.
    QCOMPARE(BoldRanges(*view.m_guide), (QStringList{"61+4", "128+4"}));
}

// Closing the view in the middle of a run: the worker runs out without touching it.
void BatchTest::viewGoneDuringRun() {
    CFakeShellServices shell;
    // Made on the heap because the test deletes it in the middle of the run.
    auto* view = new CTestView;
    const QString a = WriteDocument(QStringLiteral("A.odt"));
    const QString b = WriteDocument(QStringLiteral("B.odt"));
    view->List({a, b});
    view->m_strDestination = m_out;
    bool deleting = false;
    QObject::connect(view->m_log, &QPlainTextEdit::textChanged, view->m_log, [&, view] {
        if (!deleting && view->m_log->Text().contains(QStringLiteral("Opening file.."))) {
            deleting = true;
            // The delete is queued with a zero timer, so it runs after the textChanged handler
            // returns instead of inside the log's own signal.
            QTimer::singleShot(0, [view] { delete view; });
        }
    });
    // RunToEnd uses the view only to start the run, so the reference is not read again after the
    // view is deleted.
    RunToEnd(*view);
    QVERIFY(deleting);
    QVERIFY(shell.CallsOf(QStringLiteral("ExecDialog")).isEmpty());
    QVERIFY(shell.CallsOf(QStringLiteral("MessageOk")).isEmpty());
}

void BatchTest::stopWithoutRunDoesNothing() {
    CFakeShellServices shell;
    CTestView view;
    // With no run going, StopBatch asks nothing, leaves Stop shown and leaves the abort flag
    // false.
    StopBatch(view.Parts());
    QVERIFY(shell.calls.isEmpty());
    QVERIFY(!view.m_btnStop->isHidden());
    QVERIFY(!view.m_bAbort);
}

// Appending to the log keeps the exact text and shows what setting the whole text would.
void BatchTest::logAppendShowsWhatTheWholeTextShows_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("more");
    QTest::addRow("a line after a line") << kStarted << QStringLiteral("Opening file..\r\n");
    QTest::addRow("onto an empty log") << QString() << QStringLiteral("a\r\nb\r\n");
    QTest::addRow("onto a line without its end")
        << QStringLiteral("File Name : /d/a") << QStringLiteral(".odt\r\n");
    // The CR at the end of first and the LF at the start of more must join into one line end, not
    // produce two breaks.
    QTest::addRow("a line end split between CR and LF")
        << QStringLiteral("a\r") << QStringLiteral("\nb\r\n");
    // A CR not followed by LF inside a line.
    QTest::addRow("a lone CR") << QStringLiteral("a\r\n") << QStringLiteral("b\rc\r\n");
}
void BatchTest::logAppendShowsWhatTheWholeTextShows() {
    QFETCH(QString, first);
    QFETCH(QString, more);
    CProgressLog appended;
    appended.SetText(first);
    appended.AppendText(more);
    CProgressLog whole;
    whole.SetText(first + more);
    QCOMPARE(appended.Text(), first + more);
    QCOMPARE(appended.toPlainText(), whole.toPlainText());
    // Appending must keep the exact text and show the same plain text and the same number of
    // blocks as setting the joined text at once.
    QCOMPARE(appended.document()->blockCount(), whole.document()->blockCount());
}

// Text put into the control by other means is read back from what it shows, with CR LF
// line ends, and appended to as such.
void BatchTest::logChangedFromOutsideIsReadFromTheControl() {
    CProgressLog log;
    log.SetText(QStringLiteral("old\r\n"));
    // setPlainText bypasses SetText, so Text() is rebuilt from what the control shows, turning LF
    // into CR LF; "b" has no line end, so the appended "c" continues that line.
    log.setPlainText(QStringLiteral("a\nb"));
    QCOMPARE(log.Text(), QStringLiteral("a\r\nb"));
    log.AppendText(QStringLiteral("c\r\n"));
    QCOMPARE(log.Text(), QStringLiteral("a\r\nbc\r\n"));
    QCOMPARE(log.toPlainText(), QStringLiteral("a\nbc\n"));
}

// What the guide pane, the completion box and the log's last line say: the usual texts
// when every document was stored whole, otherwise what happened.
void BatchTest::outcomeIsToldAsItWent_data() {
    QTest::addColumn<QStringList>("documents");  // whole, cut, gone or junk, by name
    QTest::addColumn<int>("stopDuring");         // the document (1-based) Stop is confirmed in
    QTest::addColumn<QString>("guide");
    QTest::addColumn<QString>("box");  // the completion box's message, or the abort message
    QTest::addColumn<QString>("lastLine");
    // Starts with a space because it follows the first sentence of the guide.
    const QString backExit = QStringLiteral(
        " Click Back to go back to main window for repairing more file(s) or click Exit to quit "
        "the application.");
    QTest::addRow("every document stored whole")
        << QStringList{"whole:A.odt", "whole:B.odt"} << 0 << kGuideCompletionText
        << QStringLiteral("The repairing process was completed successfully ")
        << QStringLiteral("Repair finished: 2 of 2 documents stored in ");
    QTest::addRow("one stored with losses")
        << QStringList{"whole:A.odt", "cut:B.odt"} << 0
        << QStringLiteral(
               "2 of 2 documents were repaired and saved, 1 of them with losses (see the log).") +
               backExit
        << QStringLiteral(
               "2 of 2 documents were repaired and saved, 1 of them with losses (see the log).")
        << QStringLiteral("Repair finished: 2 of 2 documents stored in ");
    // In the guide, each reason stands on its own line after the Back and Exit sentence; the box
    // message has the same reasons without that sentence.
    QTest::addRow("some not repaired")
        << QStringList{"whole:A.odt", "gone:Gone.odt", "junk:Junk.odt"} << 0
        << QStringLiteral("1 of 3 documents was repaired and saved.") + backExit +
               QStringLiteral(
                   "\nGone.odt was not repaired: the file is no longer there."
                   "\nJunk.odt was not repaired: no part of a document was found in "
                   "the file.")
        << QStringLiteral(
               "1 of 3 documents was repaired and saved.\nGone.odt was not repaired: the file is "
               "no longer there.\nJunk.odt was not repaired: no part of a document was found in "
               "the file.")
        << QStringLiteral("Repair finished: 1 of 3 documents stored in ");
    QTest::addRow("nothing stored")
        << QStringList{"junk:Junk.odt"} << 0
        << QStringLiteral("The document was not repaired.") + backExit +
               QStringLiteral(
                   "\nJunk.odt was not repaired: no part of a document was found in the file.")
        << QStringLiteral(
               "The document was not repaired.\nJunk.odt was not repaired: no part of a document "
               "was found in the file.")
        << QStringLiteral("Repair finished: 0 of 1 document stored in ");
    // Stop is confirmed during the first of three documents: it is finished and stored, and the
    // other two never start.
    QTest::addRow("stopped")
        << QStringList{"whole:A.odt", "whole:B.odt", "whole:C.odt"} << 1
        << QStringLiteral("The repair was stopped. 1 of 3 documents was repaired and saved.") +
               backExit +
               QStringLiteral(
                   "\n2 documents were not repaired: the run was stopped before their turn.")
        << QStringLiteral("Saving abort by user")
        << QStringLiteral("Repair stopped: 1 of 3 documents stored in ");
    // When the stop comes during the only document, no sentence about documents not repaired
    // follows.
    QTest::addRow("stopped during the last document")
        << QStringList{"whole:A.odt"} << 1
        << QStringLiteral("The repair was stopped. 1 of 1 document was repaired and saved.") +
               backExit
        << QStringLiteral("Saving abort by user")
        << QStringLiteral("Repair stopped: 1 of 1 document stored in ");
}

void BatchTest::outcomeIsToldAsItWent() {
    QFETCH(QStringList, documents);
    QFETCH(int, stopDuring);
    QFETCH(QString, guide);
    QFETCH(QString, box);
    QFETCH(QString, lastLine);
    CFakeShellServices shell;
    CTestView view;
    QStringList paths;
    for (const QString& document : documents) {
        // Everything before the first colon is the kind, and the rest is the file name.
        const QString kind = document.section(u':', 0, 0);
        const QString name = document.section(u':', 1);
        QString path = WriteDocument(name);
        if (kind == QLatin1String("gone")) {
            QVERIFY(QFile::remove(path));
        } else if (kind == QLatin1String("junk")) {
            // A junk file is 5000 'x' bytes with nothing of a ZIP archive in it.
            QVERIFY(
                testsupport::WriteFileBytes(path.toStdWString(), testsupport::Bytes(5000, 'x')));
        } else if (kind == QLatin1String("cut")) {
            // Words that do not compress away, cut in the middle of the content part.
            std::string words;
            // Seeded with 1, the generator gives the same 20000 characters on every run, letters
            // with roughly every seventh one a space.
            testsupport::Lcg32 random(1);
            for (int i = 0; i < 20000; ++i) {
                const std::uint32_t x = random.Next();
                words += (x >> 16) % 7 == 0 ? ' ' : char('a' + (x >> 16) % 26);
            }
            testsupport::Bytes bytes = TinyDocument(words);
            // Halving the file also drops the manifest, the central directory and the end record
            // that come after the content.
            bytes.resize(bytes.size() / 2);
            QVERIFY(testsupport::WriteFileBytes(path.toStdWString(), bytes));
        }
        paths << path;
    }
    view.List(paths);
    view.m_strDestination = m_out;
    bool asked = false;
    // Outlives the run: the handler below reads it at every change of the log.
    const QString trigger = stopDuring > 0
                                ? QStringLiteral("File Name : ") + paths[stopDuring - 1] +
                                      QStringLiteral("\r\nOpening file..\r\n")
                                : QString();
    if (stopDuring > 0) {
        QObject::connect(view.m_log, &QPlainTextEdit::textChanged, view.m_log, [&] {
            if (!asked && view.Log().endsWith(trigger)) {
                asked = true;
                StopBatch(view.Parts());
            }
        });
    }
    QString boxMessage;
    QString boxPath;
    QSize boxSize;
    shell.onDialog = [&](QDialog& dialog) {
        if (auto* completion = qobject_cast<CCustomMessage*>(&dialog)) {
            completion->show();
            boxPath = completion->m_strPath;
            boxMessage = completion->findChild<QLabel*>(QStringLiteral("message"))->text();
        }
        return int(QDialog::Accepted);
    };
    engine::BatchOutcome told;
    int documentsTold = 0;
    // A copy of the view's parts with two callbacks added: documentDone for each document handled
    // and runEnded once with the outcome. It is started directly because RunToEnd would take
    // view.Parts() without these callbacks.
    CBatchViewParts parts = view.Parts();
    parts.documentDone = [&](const engine::DocumentOutcome&) { ++documentsTold; };
    parts.runEnded = [&](const engine::BatchOutcome& outcome) { told = outcome; };

    StartBatchThread(parts);
    const QPointer<QThread> thread = g_pBatchThread.load();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 60000);

    QCOMPARE(view.m_guide->toPlainText(), guide);
    // Back and Exit stay bold wherever the sentence stands.
    QStringList bold;
    for (const QString& range : BoldRanges(*view.m_guide)) {
        // Each range is mapped back to the guide text, so the check holds wherever Back and Exit
        // stand.
        bold << guide.mid(range.section(u'+', 0, 0).toInt(), range.section(u'+', 1).toInt());
    }
    QCOMPARE(bold, (QStringList{"Back", "Exit"}));
    if (stopDuring > 0) {
        QVERIFY(asked);
        QCOMPARE(shell.CallsOf(QStringLiteral("MessageOk")).size(), 1);
        QCOMPARE(shell.CallsOf(QStringLiteral("MessageOk"))[0].text, box);
        QVERIFY(shell.CallsOf(QStringLiteral("ExecDialog")).isEmpty());
    } else {
        QCOMPARE(boxMessage, box);
        QCOMPARE(boxPath, m_out);
    }
    // The leading newline makes lastLine the log's whole last line, not just its tail.
    QVERIFY2(view.Log().endsWith(u'\n' + lastLine + m_out + QStringLiteral("\r\n")),
             qPrintable(view.Log()));
    // rows counts every listed document, including those the stop kept from starting.
    QCOMPARE(told.rows, int(documents.size()));
    // After a stop, only the documents up to the stopped one are reported; for example, stopDuring
    // 1 with three documents gives 1.
    QCOMPARE(documentsTold, stopDuring > 0 ? stopDuring : int(documents.size()));
}

// QTEST_MAIN creates the application object and runs every test slot. The moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(BatchTest)
#include "batch_test.moc"
