// The main window through a run of three generated documents: a large one (the progress bar
// must move while it is repaired), one cut short (stored with losses), and one that is gone
// when its turn comes. The pages are kept as screenshots at the screen's ratio.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app/main_frame.h"
#include "tests/support/documents.h"
#include "tests/support/noise.h"
#include "tests/support/zip_builder.h"
#include "tests/ui_view/fake_shell.h"
#include "ui/batch_thread.h"
#include "ui/ordwyn_view.h"
#include "widgets/custom_message.h"
#include "widgets/rich_edit_ctrl_gs.h"

namespace {

using testsupport::Bytes;
using testsupport::Member;
using testsupport::ToBytes;

// Picture bytes that compress only a little, the same at every run.
Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    testsupport::Xorshift32 random = testsupport::Xorshift32::FromSeed(seed);
    for (std::uint8_t& byte : bytes) {
        const std::uint32_t x = random.Next();
        // Sixteen values, so that deflate finds work in it: pictures the writer could store
        // without a second look would pack too fast for the bar to be seen moving.
        byte = static_cast<std::uint8_t>(0x40 + (x & 15));
    }
    return bytes;
}

Member MakeMember(std::string name, Bytes data, std::uint16_t method) {
    Member member;
    member.name = std::move(name);
    member.data = std::move(data);
    member.method = method;
    // As office programs write them: deflated data followed by a data descriptor.
    member.useDescriptor = method == 8;
    return member;
}

// A document as an office program writes it, its central directory cut off: content,
// styles, the given number of pictures of pictureBytes each, and the manifest.
Bytes DamagedDocument(int pictures, std::size_t pictureBytes, int paragraphs) {
    std::string body;
    for (int i = 0; i < paragraphs; ++i) {
        body += "<text:p>Paragraph " + std::to_string(i) +
                ": the council met on Tuesday and agreed the budget for the year.</text:p>";
    }
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" "
        "manifest:media-type=\"text/xml\"/>";
    std::vector<Member> members;
    members.push_back(
        MakeMember("mimetype", ToBytes("application/vnd.oasis.opendocument.text"), 0));
    members.push_back(MakeMember("content.xml", testsupport::TextContentXml(body), 8));
    for (int i = 0; i < pictures; ++i) {
        const std::string name = "Pictures/photo" + std::to_string(i) + ".png";
        members.push_back(MakeMember(name, Noise(pictureBytes, std::uint32_t(i + 1)), 0));
        manifest += "<manifest:file-entry manifest:full-path=\"" + name +
                    "\" manifest:media-type=\"image/png\"/>";
    }
    manifest += "</manifest:manifest>";
    members.push_back(MakeMember("META-INF/manifest.xml", ToBytes(manifest), 8));
    testsupport::Archive archive = testsupport::BuildArchive(members);
    archive.bytes.resize(archive.centralDirectory);
    return archive.bytes;
}

bool Write(const QString& path, const Bytes& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
               qint64(bytes.size());
}

}  // namespace

class ScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        // The repair workspace and the documents go below a folder of this run's own: the
        // test runs at two scales at once.
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        QDir().mkpath(QStringLiteral(ORDWYN_SCREENSHOT_DIR));
    }

    void pagesOfARunAndTheProgressBar() {
        QDir root(tmp.path());
        QVERIFY(root.mkpath("Documents") && root.mkpath("Recovered"));
        const QString report = root.filePath("Documents/Annual Report.odt");
        const QString letter = root.filePath("Documents/Letter to the Council.odt");
        const QString budget = root.filePath("Documents/Budget 2026.odt");
        // About 12 MB, most of it pictures that the rebuild deflates.
        QVERIFY(Write(report, DamagedDocument(120, 100 * 1024, 3000)));
        Bytes cut = DamagedDocument(0, 0, 400);
        cut.resize(cut.size() / 2);
        QVERIFY(Write(letter, cut));
        QVERIFY(Write(budget, DamagedDocument(0, 0, 10)));

        FakeShell shell;
        shell.folderAnswers = {root.filePath("Recovered")};
        CMainFrame frame;
        frame.showNormal();
        frame.resize(900, 650);
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        COrdwynForOpenOfficeView* view = frame.View();
        const qreal dpr = view->devicePixelRatioF();
        QCOMPARE(view->AddFiles({report, letter, budget}), 3);
        view->m_list->clearSelection();
        Save(frame, "start", dpr);

        // The bar's values while the run goes. Stop is pressed once the large document is
        // being rebuilt, and the running page is kept while the question is open; it is
        // answered No.
        QList<int> values;
        QStringList texts;
        bool stopPressed = false;
        QProgressBar* bar = view->m_progress;
        connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
            values << value;
            texts << bar->format();
            if (!stopPressed && value > 650 && value < 1000) {
                stopPressed = true;
                QTimer::singleShot(0, view->m_btnStop, &QAbstractButton::click);
            }
        });
        // While the question is open the worker is held: the bar stands still.
        int heldAt = -1;
        int afterHold = -2;
        shell.onAsk = [&](const QString&) {
            Save(frame, "running", dpr);
            QElapsedTimer waited;
            waited.start();
            while (!BatchWorkerIsHeld() && waited.elapsed() < 10000) {
                QTest::qWait(5);
            }
            // What the worker told before it stopped is shown first.
            QCoreApplication::processEvents();
            heldAt = bar->value();
            QTest::qWait(300);
            afterHold = bar->value();
            return false;
        };
        shell.onExec = [&](QDialog& dialog) {
            if (auto* box = qobject_cast<CCustomMessage*>(&dialog)) {
                box->show();
                Save(*box, "completion-box", dpr);
            }
            return int(QDialog::Accepted);
        };
        QFile::remove(budget);  // gone before its turn
        frame.Action(kCmdRepair)->trigger();
        QVERIFY(!bar->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 300000);
        QTRY_VERIFY(!view->m_results->isHidden());
        QVERIFY(bar->isHidden());
        Save(frame, "finished", dpr);

        // The bar moved while the large document was repaired, never backwards, and ended
        // full.
        for (int i = 1; i < values.size(); ++i) {
            QVERIFY2(values[i] >= values[i - 1], qPrintable(QString::number(i)));
        }
        QSet<int> duringRebuild;
        for (int value : values) {
            if (value > 500 && value < 1000) {
                duringRebuild << value;
            }
        }
        QVERIFY2(duringRebuild.size() >= 3, qPrintable(QString::number(duringRebuild.size())));
        QVERIFY(values.contains(100) && values.contains(500) && values.contains(1000));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->maximum(), 3000);
        QVERIFY(texts.contains(QStringLiteral("Document 1 of 3: making the new file")));
        QVERIFY(texts.contains(QStringLiteral("Document 2 of 3: reading the file")));
        QCOMPARE(bar->format(), QStringLiteral("3 of 3 documents done"));

        // What the finished page says.
        QCOMPARE(view->m_results->count(), 3);
        QCOMPARE(view->m_results->itemText(0), QStringLiteral("REC_Annual Report.odt: repaired"));
        QCOMPARE(view->m_results->itemText(1),
                 QStringLiteral("REC_Letter to the Council.odt: repaired with losses"));
        QCOMPARE(view->m_guide->toPlainText(),
                 QStringLiteral("2 of 3 documents were repaired and saved, 1 of them with losses "
                                "(see the log). Click Back to go back to main window for "
                                "repairing more file(s) or click Exit to quit the application.\n"
                                "Budget 2026.odt was not repaired: the file is no longer there."));
        QCOMPARE(afterHold, heldAt);
        QCOMPARE(shell.Calls("AskYesNo"),
                 QStringList{"Are you sure you want to stop the saving process ?"});
    }

private:
    // The window as the screen shows it, named for the page and the ratio.
    static void Save(QWidget& widget, const char* page, qreal dpr) {
        const QString path = QStringLiteral(ORDWYN_SCREENSHOT_DIR "/window-%1@%2x.png")
                                 .arg(QLatin1String(page))
                                 .arg(dpr);
        QVERIFY2(widget.grab().save(path), qPrintable(path));
    }

    // Named like a home folder: the screenshots show its paths.
    QTemporaryDir tmp{QDir::tempPath() + QStringLiteral("/home-XXXXXX")};
};

int main(int argc, char** argv) {
    // Settings go to a folder of this run's own, before anything reads them.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "screens_test.moc"
