// The repair view on a real widget tree, offscreen, with shell services that answer and
// record.
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include "res/ordwyn_resources.h"
#include "tests/ui_view/fake_shell.h"
#include "ui/batch_thread.h"
#include "ui/ordwyn_view.h"
#include "ui/progress_log.h"
#include "widgets/custom_message.h"
#include "widgets/rich_edit_ctrl_gs.h"

namespace {

QStringList ListedPaths(const COrdwynForOpenOfficeView& view) {
    QStringList paths;
    for (int row = 0; row < view.m_list->topLevelItemCount(); ++row) {
        paths << view.m_list->topLevelItem(row)->text(0);
    }
    return paths;
}

// The runs of bold text in a text document, in order.
QStringList BoldRuns(const QTextDocument* doc) {
    QStringList runs;
    QString current;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().fontWeight() >= QFont::Bold) {
                current += fragment.text();
            } else if (!current.isEmpty()) {
                runs << current;
                current.clear();
            }
        }
        if (!current.isEmpty()) {
            runs << current;
            current.clear();
        }
    }
    return runs;
}

// The part of a bitmap that lies inside the shot, compared pixel for pixel.
bool RegionEquals(const QImage& shot, const QPoint& at, const QImage& bitmap) {
    const QRect visible = QRect(at, bitmap.size()).intersected(shot.rect());
    const QImage a = shot.copy(visible).convertToFormat(QImage::Format_RGB32);
    const QImage b =
        bitmap.copy(QRect(QPoint(0, 0), visible.size())).convertToFormat(QImage::Format_RGB32);
    return a == b;
}

QImage Column(const QImage& image, int x, int height) {
    return image.copy(x, 0, 1, height).convertToFormat(QImage::Format_RGB32);
}

// Saved under the name, with "@2x" or the like before the suffix when the screen's ratio
// is not 1 (the test runs at several).
void SaveScreenshot(QWidget& widget, QString name) {
    QDir().mkpath(QStringLiteral(ORDWYN_SCREENSHOT_DIR));
    const qreal dpr = widget.devicePixelRatioF();
    if (dpr != 1.0) {
        name.insert(name.lastIndexOf(u'.'), QStringLiteral("@%1x").arg(dpr));
    }
    widget.grab().save(QStringLiteral(ORDWYN_SCREENSHOT_DIR "/") + name);
}

// A copy of a real document with its central directory and end record cut off: the damage
// that makes office programs refuse the file.
QString MakeDamagedCopy(const QString& fixture, const QString& folder) {
    QFile in(QStringLiteral(ORDWYN_TEST_DATA_DIR "/") + fixture);
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = in.readAll();
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    if (central <= 0) {
        return {};
    }
    bytes.truncate(central);
    const QString path = folder + u'/' + fixture;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

}  // namespace

class ViewTest : public QObject {
    Q_OBJECT

private slots:
    // The repair workspace goes below a temporary folder of this run's own: the test runs at
    // several scales at once, and repairs in one temporary folder would meet.
    void initTestCase() {
        QVERIFY(workspaceTmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(workspaceTmp.path()));
    }
    void init() {
        shell = std::make_unique<FakeShell>();
        view = std::make_unique<COrdwynForOpenOfficeView>();
        view->m_isNetworkPath = [](const QString&) { return false; };
        view->m_isOpticalDisc = [](const QString&) { return false; };
        view->resize(800, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 30000);
        view.reset();
        shell.reset();
    }

    void introTextHasItsBoldRanges() {
        QCOMPARE(view->m_guide->toPlainText(), kGuideIntroText);
        QCOMPARE(BoldRuns(view->m_guide->document()),
                 (QStringList{QStringLiteral(" Select Files"), QStringLiteral(" Next")}));
    }

    void eachSelectReversesTheList() {
        shell->fileAnswers = {{QStringLiteral("/d/a.odt")}, {QStringLiteral("/d/b.odt")}, {}};
        view->OnSelectFiles();
        view->OnSelectFiles();
        QCOMPARE(ListedPaths(*view), (QStringList{"/d/b.odt", "/d/a.odt"}));
        view->OnSelectFiles();  // cancelled
        QCOMPARE(ListedPaths(*view), (QStringList{"/d/a.odt", "/d/b.odt"}));
        QCOMPARE(shell->Calls("ChooseFiles"),
                 QStringList(3, QStringLiteral("Select file(s) to repair | Writer File(*.odt)")));
        QVERIFY(shell->Calls("MessageOk").isEmpty());
    }

    void duplicateIsRefusedOncePerCopy() {
        shell->fileAnswers = {{"/d/a.odt"}, {"/d/a.odt", "/d/c.odt", "/d/c.odt"}};
        view->OnSelectFiles();
        view->OnSelectFiles();
        QCOMPARE(ListedPaths(*view), (QStringList{"/d/c.odt", "/d/a.odt"}));
        QCOMPARE(shell->Calls("MessageOk"), (QStringList{"/d/a.odt already exist in the list",
                                                         "/d/c.odt already exist in the list"}));
    }

    void pathsDifferingInCaseAreTwoFiles() {
        shell->fileAnswers = {{"/d/Report.odt", "/d/report.odt"}};
        view->OnSelectFiles();
        QCOMPARE(ListedPaths(*view), (QStringList{"/d/report.odt", "/d/Report.odt"}));
        QVERIFY(shell->Calls("MessageOk").isEmpty());
    }

    void onlyPathsNamingOdtAreListed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        QTest::addRow("odt file") << "/d/a.odt" << true;
        QTest::addRow("upper-case suffix") << "/d/A.ODT" << true;
        QTest::addRow("mixed-case suffix") << "/d/a.OdT" << true;
        QTest::addRow("text file") << "/d/notes.txt" << false;
        QTest::addRow("text file in an .odt folder") << "/d/old.odt/notes.txt" << true;
        QTest::addRow("odt inside the name") << "/d/a.odt.bak" << true;
        QTest::addRow("no dot before odt") << "/d/aodt" << false;
    }
    void onlyPathsNamingOdtAreListed() {
        QFETCH(QString, path);
        QFETCH(bool, listed);
        shell->fileAnswers = {{path}};
        view->OnSelectFiles();
        QCOMPARE(ListedPaths(*view), listed ? QStringList{path} : QStringList{});
        QVERIFY(shell->Calls("MessageOk").isEmpty());
    }

    void networkWarningAfterEverySelectWhileListed() {
        view->m_isNetworkPath = [](const QString& path) { return path.startsWith("/net/"); };
        shell->fileAnswers = {{"/net/a.odt", "/net/b.odt"}, {"/d/c.odt"}};
        view->OnSelectFiles();
        QCOMPARE(shell->Calls("MessageOk"), QStringList{QString::fromLatin1(kMsgNetworkWarning)});
        view->OnSelectFiles();
        QCOMPARE(shell->Calls("MessageOk").size(), 2);

        // Once the network files are gone, no more warnings.
        view->m_list->topLevelItem(1)->setSelected(true);
        view->m_list->topLevelItem(2)->setSelected(true);
        view->OnRemoveFiles();
        view->OnSelectFiles();  // cancelled
        QCOMPARE(ListedPaths(*view), QStringList{"/d/c.odt"});
        QCOMPARE(shell->Calls("MessageOk").size(), 2);
    }

    void removeDeletesEverySelectedRow() {
        shell->fileAnswers = {{"/d/3.odt", "/d/2.odt", "/d/1.odt", "/d/0.odt"}};
        view->OnSelectFiles();
        QCOMPARE(ListedPaths(*view), (QStringList{"/d/0.odt", "/d/1.odt", "/d/2.odt", "/d/3.odt"}));
        view->m_list->topLevelItem(1)->setSelected(true);
        view->m_list->topLevelItem(2)->setSelected(true);
        view->OnRemoveFiles();
        QCOMPARE(ListedPaths(*view), (QStringList{"/d/0.odt", "/d/3.odt"}));
        QVERIFY(shell->Calls("MessageOk").isEmpty());
    }

    void removeWithoutSelectionIsRefused() {
        view->OnRemoveFiles();  // empty list
        shell->fileAnswers = {{"/d/a.odt"}};
        view->OnSelectFiles();
        view->OnRemoveFiles();  // nothing selected
        QCOMPARE(shell->Calls("MessageOk"), QStringList(2, "Please select file to remove"));
        QCOMPARE(ListedPaths(*view), QStringList{"/d/a.odt"});
    }

    void nextWithEmptyListAsksForFilesFirst() {
        view->OnNext();
        QCOMPARE(shell->Calls("MessageOk"),
                 QStringList{"Please select files using Select files button"});
        QVERIFY(shell->Calls("ChooseFolder").isEmpty());
        QVERIFY(view->FileCommandsEnabled());
    }

    void cancelledDestinationStaysOnTheList() {
        shell->fileAnswers = {{"/d/a.odt"}};
        view->OnSelectFiles();
        view->OnNext();  // the folder browser answers Cancel
        QCOMPARE(shell->Calls("ChooseFolder"),
                 QStringList{"Select location to save repaired file(s)"});
        QVERIFY(g_pBatchThread.load() == nullptr);
        QVERIFY(!view->m_list->isHidden());
        QVERIFY(view->m_log->isHidden());
        QVERIFY(view->m_strDestination.isEmpty());
    }

    void opticalDiscDestinationIsRefused() {
        view->m_isOpticalDisc = [](const QString& path) { return path == "/media/cdrom"; };
        shell->fileAnswers = {{"/d/a.odt"}};
        shell->folderAnswers = {"/media/cdrom"};
        view->OnSelectFiles();
        view->OnNext();
        QCOMPARE(shell->Calls("MessageOk"),
                 QStringList{"Please appropriate path for saving repaired file(s)"});
        QVERIFY(g_pBatchThread.load() == nullptr);
        QVERIFY(!view->m_list->isHidden());
        QVERIFY(view->m_strDestination.isEmpty());
    }

    // A run over a file that no longer exists: the destination gets its separator and the
    // File commands follow the pages.
    void pagesOfARun() {
        QTemporaryDir destination;
        QSignalSpy spy(view.get(), &COrdwynForOpenOfficeView::fileCommandsEnabledChanged);
        shell->fileAnswers = {{"/nonexistent/gone.odt"}};
        shell->folderAnswers = {destination.path()};
        bool commandsDuringRun = true;
        shell->onExec = [&](QDialog&) {
            commandsDuringRun = view->FileCommandsEnabled();
            view->m_btnStop->click();  // the run lasts until this box closes; answered No
            return int(QDialog::Accepted);
        };
        view->OnSelectFiles();
        view->OnNext();
        QCOMPARE(view->m_strDestination, destination.path() + u'/');
        QCOMPARE(view->m_guide->toPlainText(), kGuideWaitText);
        QVERIFY(BoldRuns(view->m_guide->document()).isEmpty());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 30000);
        QVERIFY(!commandsDuringRun);
        QCOMPARE(shell->Calls("AskYesNo"),
                 QStringList{"Are you sure you want to stop the saving process ?"});
        QVERIFY(!view->m_btnBack->isHidden());
        QVERIFY(!view->m_btnExit->isHidden());
        QVERIFY(!view->FileCommandsEnabled());

        view->OnBack();
        QVERIFY(view->FileCommandsEnabled());
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), true);
        QCOMPARE(ListedPaths(*view), QStringList{"/nonexistent/gone.odt"});
        QCOMPARE(view->m_guide->toPlainText(), kGuideIntroText);
        QCOMPARE(BoldRuns(view->m_guide->document()),
                 (QStringList{QStringLiteral(" Select Files"), QStringLiteral(" Next")}));
        QVERIFY(view->m_log->isHidden());
        QVERIFY(view->m_btnBack->isHidden());
        QVERIFY(!view->m_btnNext->isHidden());
    }

    void layoutFollowsTheSize_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("expected");
        // For a client area of 800 x 600.
        QTest::addRow("guide pane") << "guide" << QRect(75, 550, 525, 45);
        QTest::addRow("file list") << "list" << QRect(20, 130, 760, 400);
        QTest::addRow("progress log") << "log" << QRect(20, 130, 760, 380);
        QTest::addRow("Next") << "next" << QRect(700, 560, 80, 30);
        QTest::addRow("Stop") << "stop" << QRect(700, 560, 80, 30);
        QTest::addRow("Back") << "back" << QRect(700, 560, 80, 30);
        QTest::addRow("Exit") << "exit" << QRect(600, 560, 80, 30);
        // With a font in which their text fits (see listButtonsShowTheirTextWhole).
        QTest::addRow("Select Files") << "select" << QRect(20, 95, 100, 30);
        QTest::addRow("Remove Files") << "remove" << QRect(140, 95, 100, 30);
    }
    void layoutFollowsTheSize() {
        QFETCH(QString, control);
        QFETCH(QRect, expected);
        const QHash<QString, QWidget*> controls = {{"guide", view->m_guide},
                                                   {"list", view->m_list},
                                                   {"log", view->m_log},
                                                   {"next", view->m_btnNext},
                                                   {"stop", view->m_btnStop},
                                                   {"back", view->m_btnBack},
                                                   {"exit", view->m_btnExit},
                                                   {"select", view->m_btnSelectFiles},
                                                   {"remove", view->m_btnRemoveFiles}};
        // A font small enough that the list buttons' text fits their 100 pixels.
        QFont small = view->font();
        small.setPixelSize(8);
        view->m_btnSelectFiles->setFont(small);
        view->m_btnRemoveFiles->setFont(small);
        QVERIFY(view->m_btnRemoveFiles->sizeHint().width() <= 100);
        view->resize(640, 480);
        view->resize(800, 600);
        QCOMPARE(controls.value(control)->geometry(), expected);
    }

    // With a font in which the text does not fit, the list buttons grow rather than cut it,
    // and Remove Files keeps clear of Select Files.
    void listButtonsShowTheirTextWhole() {
        QFont wide = view->font();
        wide.setPointSize(wide.pointSize() * 2);
        view->m_btnSelectFiles->setFont(wide);
        view->m_btnRemoveFiles->setFont(wide);
        view->resize(640, 480);
        view->resize(800, 600);
        const QRect select = view->m_btnSelectFiles->geometry();
        const QRect remove = view->m_btnRemoveFiles->geometry();
        QCOMPARE(select.topLeft(), QPoint(20, 95));
        QVERIFY(select.width() >= view->m_btnSelectFiles->sizeHint().width());
        QVERIFY(remove.width() >= view->m_btnRemoveFiles->sizeHint().width());
        QCOMPARE(remove.left(), select.right() + 1 + 20);
        QCOMPARE(remove.height(), 30);
    }

    void controlsKeepTheirIdsAndTabOrder() {
        const QList<QWidget*> order = {
            view->m_guide,         view->m_log,     view->m_list,    view->m_btnNext,
            view->m_btnBack,       view->m_btnStop, view->m_btnExit, view->m_btnSelectFiles,
            view->m_btnRemoveFiles};
        const QList<int> ids = {300, 100, 100, 59394, 59397, 59398, 59399, 59395, 59396};
        QList<QWidget*> children;
        for (QObject* child : view->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                children << widget;
            }
        }
        // The finished page's results row comes after the design's controls.
        QCOMPARE(children.mid(0, order.size()), order);
        QCOMPARE(
            children.mid(order.size(), 3),
            (QList<QWidget*>{view->m_results, view->m_btnOpenResult, view->m_btnShowInFolder}));
        for (int i = 0; i < order.size(); ++i) {
            QCOMPARE(order[i]->property("controlId").toInt(), ids[i]);
        }
        QCOMPARE(view->m_list->headerItem()->text(0), QStringLiteral("File Name"));
        QCOMPARE(view->m_list->columnWidth(0), 1000);
    }

    // The banner: its right end sits at x = width - 173 with the middle strip stretched up to
    // it, but never further left than x = 183. Every picture is drawn at the screen's device
    // pixel ratio, pixel for pixel (the test runs at 1, 1.5 and 2); a picture whose place
    // falls between two pixels at 1.5 is checked where it is whole.
    void bannerFollowsTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rightEnd");
        QTest::addRow("356 px, narrowest") << 356 << 183;
        QTest::addRow("300 px, narrower") << 300 << 183;
        QTest::addRow("357 px, one column of strip") << 357 << 184;
        QTest::addRow("800 px") << 800 << 627;
    }
    void bannerFollowsTheWidth() {
        QFETCH(int, width);
        QFETCH(int, rightEnd);
        const int height = 400;
        view->resize(width, height);
        const qreal dpr = view->devicePixelRatioF();
        const QImage shot = view->grab().toImage();
        QCOMPARE(shot.size(), QSize(qRound(width * dpr), qRound(height * dpr)));
        // Physical pixels of a logical position, when it falls on a whole pixel.
        const auto whole = [dpr](int logical) { return logical * dpr == qRound(logical * dpr); };
        const auto at = [dpr](int x, int y) { return QPoint(qRound(x * dpr), qRound(y * dpr)); };

        const QImage left = OrdwynImage(310, dpr);
        const QImage right = OrdwynImage(312, dpr);
        const QImage strip = OrdwynImage(313, dpr);
        const QImage picture = OrdwynImage(314, dpr);
        QVERIFY(!left.isNull() && !right.isNull() && !strip.isNull() && !picture.isNull());
        QCOMPARE(left.size(), QSize(qCeil(194 * dpr), qCeil(71 * dpr)));

        // The right end is drawn after, and over, the left part.
        const int bannerRows = int(71 * dpr);
        QVERIFY(RegionEquals(shot, QPoint(0, 0), left.copy(0, 0, int(183 * dpr), bannerRows)));
        if (whole(rightEnd)) {
            QVERIFY(
                RegionEquals(shot, at(rightEnd, 0), right.copy(0, 0, right.width(), bannerRows)));
        }
        if (rightEnd > 183 && dpr == 1.0) {
            QCOMPARE(Column(shot, 183, 71), Column(strip, 0, 71));
            QCOMPARE(Column(shot, rightEnd - 1, 71), Column(strip, strip.width() - 1, 71));
        }
        // Ivory between the banner and the bottom band, the picture beside the guide pane.
        QCOMPARE(shot.pixelColor(at(10, 100)), QColor(255, 255, 240));
        QCOMPARE(shot.pixelColor(at(10, height - 61)), QColor(255, 255, 240));
        QVERIFY(RegionEquals(shot, at(20, height - 50), picture));
    }

    // The buttons' pictures come at the screen's ratio too.
    void buttonPicturesAreDrawnAtTheScreensRatio() {
        const qreal dpr = view->devicePixelRatioF();
        const QPixmap shown = view->m_btnNext->icon().pixmap(QSize(24, 24), dpr);
        QCOMPARE(shown.size(), QSize(qCeil(24 * dpr), qCeil(24 * dpr)));
        QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 OrdwynImage(317, dpr).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // Command 57607: the print dialog, then the view's drawing on the chosen printer.
    void printingDrawsOnTheChosenPrinter() {
        QTemporaryDir out;
        const QString pdf = out.filePath("view.pdf");
        shell->onExec = [&](QDialog& dialog) {
            auto* print = qobject_cast<QPrintDialog*>(&dialog);
            if (print == nullptr) {
                return int(QDialog::Rejected);
            }
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            print->printer()->setOutputFileName(pdf);
            return int(QDialog::Accepted);
        };
        view->OnFilePrint();
        QCOMPARE(shell->calls, QStringList{"ExecDialog: QPrintDialog"});
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");
        QVERIFY2(file.size() > 10000,
                 qPrintable(QString::number(file.size())));  // an empty page takes about 1 KiB

        // Cancel prints nothing.
        shell->onExec = nullptr;
        QFile::remove(pdf);
        view->OnFilePrint();
        QVERIFY(!QFileInfo::exists(pdf));
    }

    // Two damaged copies of real documents, repaired through the view from Select Files to
    // the finished page.
    void fullRunRepairsEveryListedDocument() {
        QTemporaryDir source;
        QTemporaryDir destination;
        const QString letter = MakeDamagedCopy("letter.odt", source.path());
        const QString report = MakeDamagedCopy("report.odt", source.path());
        QVERIFY(!letter.isEmpty() && !report.isEmpty());

        shell->fileAnswers = {{letter, report}};
        shell->folderAnswers = {destination.path()};
        QString completionPath;
        shell->onExec = [&](QDialog& dialog) {
            if (auto* box = qobject_cast<CCustomMessage*>(&dialog)) {
                completionPath = box->m_strPath;
            }
            SaveScreenshot(*view, "view-running.png");
            return int(QDialog::Accepted);
        };
        view->OnSelectFiles();
        SaveScreenshot(*view, "view-list.png");
        view->OnNext();
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 60000);
        QTRY_VERIFY(!view->m_btnBack->isHidden());
        SaveScreenshot(*view, "view-finished.png");

        const QString dest = destination.path() + u'/';
        QCOMPARE(completionPath, dest);
        QCOMPARE(view->m_guide->toPlainText(), kGuideCompletionText);
        QCOMPARE(BoldRuns(view->m_guide->document()),
                 (QStringList{QStringLiteral("Back"), QStringLiteral("Exit")}));
        QString expected = QStringLiteral("Repairing process started\r\n");
        const QStringList order = {report, letter};  // the list shows the last chosen first
        for (int i = 0; i < order.size(); ++i) {
            const QString stored = dest + "REC_" + QFileInfo(order[i]).fileName();
            expected += QString(66, u'=') + "\r\n" +
                        QStringLiteral("Processing File %1 of 2 \r\n").arg(i + 1) +
                        "File Name : " + order[i] + "\r\n" +
                        "Opening file..\r\nOpening file Done..\r\n"
                        "Extracting file content..\r\nExtracting file content Done..\r\n"
                        "Making new file..\r\nMaking new file Done..\r\n"
                        "Repaired file name : " +
                        stored + "\r\n";
            QFile repaired(stored);
            QVERIFY2(repaired.open(QIODevice::ReadOnly), qPrintable(stored));
            QVERIFY(repaired.read(4) == QByteArray("PK\x03\x04", 4));
        }
        expected += "Repair finished: 2 of 2 documents stored in " + dest + "\r\n";
        QCOMPARE(view->m_log->Text(), expected);
        QVERIFY(shell->Calls("MessageOk").isEmpty());
    }

    // The finished page lists what became of each document and opens the chosen repaired
    // copy or its folder with the desktop's program.
    void finishedPageLeadsToTheResults() {
        QTemporaryDir source;
        QTemporaryDir destination;
        const QString letter = MakeDamagedCopy("letter.odt", source.path());
        QVERIFY(!letter.isEmpty());
        const QString gone = source.filePath("gone.odt");
        shell->fileAnswers = {{letter, gone}};
        shell->folderAnswers = {destination.path()};
        shell->onExec = [&](QDialog&) {
            // The row is not there before the finished page.
            return view->m_results->isHidden() ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        view->OnSelectFiles();
        view->OnNext();
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 60000);
        QTRY_VERIFY(!view->m_results->isHidden());
        QVERIFY(!view->m_btnOpenResult->isHidden());
        QVERIFY(!view->m_btnShowInFolder->isHidden());

        // The list shows gone.odt first; the stored document is chosen.
        const QString stored = destination.path() + "/REC_letter.odt";
        QCOMPARE(view->m_results->count(), 2);
        QCOMPARE(view->m_results->itemText(0),
                 QStringLiteral("gone.odt: not repaired, the file is no longer there"));
        QCOMPARE(view->m_results->itemText(1), QStringLiteral("REC_letter.odt: repaired"));
        QCOMPARE(view->m_results->currentIndex(), 1);
        QVERIFY(view->m_results->toolTip().contains(stored));
        shell->calls.clear();
        QTest::mouseClick(view->m_btnOpenResult, Qt::LeftButton);
        QTest::mouseClick(view->m_btnShowInFolder, Qt::LeftButton);
        QCOMPARE(shell->calls,
                 (QStringList{"Open: " + QUrl::fromLocalFile(stored).toString(),
                              "Open: " + QUrl::fromLocalFile(destination.path()).toString()}));

        // A document that was not stored has nothing to open.
        view->m_results->setCurrentIndex(0);
        QVERIFY(!view->m_btnOpenResult->isEnabled());
        QVERIFY(!view->m_btnShowInFolder->isEnabled());

        // Without a program to open it, the user is told where the file is.
        view->m_results->setCurrentIndex(1);
        shell->openSucceeds = false;
        shell->calls.clear();
        view->m_btnOpenResult->click();
        QCOMPARE(shell->Calls("MessageOk"), QStringList{NoOpenerMessage(stored)});

        view->OnBack();
        QVERIFY(view->m_results->isHidden());
        QVERIFY(view->m_btnOpenResult->isHidden());
    }

    // A long line wraps at the log's edge: nothing of it lies past the right edge.
    void logWrapsLongLines() {
        view->m_log->show();
        view->m_log->SetText(QStringLiteral("Recovered with losses : ") +
                             QStringList(40, QStringLiteral("Pictures/picture.png missing"))
                                 .join(QStringLiteral(", ")) +
                             QStringLiteral("\r\nFile Name : /") + QString(300, u'x') +
                             QStringLiteral("\r\n"));
        QApplication::processEvents();
        QCOMPARE(view->m_log->horizontalScrollBar()->maximum(), 0);
        QVERIFY(view->m_log->document()->lineCount() > 4);
    }

    // Files and folders dropped on the list: .odt files listed at the top in the order
    // dropped, folders searched below for .odt files, other files and listed paths left
    // alone.
    void droppedFilesAndFoldersAreListed() {
        QTemporaryDir dir;
        QDir root(dir.path());
        QVERIFY(root.mkpath("Docs/Old"));
        for (const char* name : {"Docs/b.odt", "Docs/Old/a.ODT", "Docs/notes.txt", "c.odt"}) {
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(root.filePath("Docs"), root.filePath("Docs/Old/loop")));
        shell->fileAnswers = {{root.filePath("c.odt")}};
        view->OnSelectFiles();

        const QList<QUrl> urls = {QUrl::fromLocalFile(root.filePath("Docs")),
                                  QUrl::fromLocalFile(root.filePath("c.odt")),
                                  QUrl::fromLocalFile(root.filePath("Docs/notes.txt")),
                                  QUrl(QStringLiteral("https://example.org/x.odt"))};
        QVERIFY(Drop(urls));
        QCOMPARE(ListedPaths(*view),
                 (QStringList{root.filePath("Docs/Old/a.ODT"), root.filePath("Docs/b.odt"),
                              root.filePath("c.odt")}));
        // What was dropped is selected, ready for Remove Files.
        QCOMPARE(view->m_list->selectedItems().size(), 3);
        QVERIFY(shell->Calls("MessageOk").isEmpty());

        // A drop without any document says so.
        QVERIFY(Drop({QUrl::fromLocalFile(root.filePath("Docs/notes.txt"))}));
        QCOMPARE(shell->Calls("MessageOk"),
                 QStringList{"No .odt document was found in " + root.filePath("Docs/notes.txt")});
        QCOMPARE(view->m_list->topLevelItemCount(), 3);
    }

    // Nothing can be dropped while the list is hidden: the run reads it.
    void dropsAreRefusedAwayFromTheList() {
        view->m_list->hide();
        QVERIFY(!Drop({QUrl::fromLocalFile(QStringLiteral("/d/a.odt"))}));
        view->m_list->show();
        QVERIFY(!Drop({QUrl(QStringLiteral("https://example.org/a.odt"))}));
        QVERIFY(ListedPaths(*view).isEmpty());
    }

    void deleteOnTheListRemovesTheSelectedRows() {
        shell->fileAnswers = {{"/d/b.odt", "/d/a.odt"}};
        view->OnSelectFiles();
        view->m_list->topLevelItem(0)->setSelected(true);
        view->m_list->setFocus();
        QTest::keyClick(view->m_list, Qt::Key_Delete);
        QCOMPARE(ListedPaths(*view), QStringList{"/d/b.odt"});
        QVERIFY(shell->calls.size() == 1);  // the chooser only
    }

    void listMenuRemovesClearsAndOpensTheFolder() {
        shell->fileAnswers = {{"/d/x/b.odt", "/d/y/a.odt"}};
        view->OnSelectFiles();
        const QPoint onFirstRow =
            view->m_list->visualItemRect(view->m_list->topLevelItem(0)).center();
        std::unique_ptr<QMenu> menu(view->CreateListMenu(onFirstRow));
        const auto action = [&menu](const char* name) {
            return menu->findChild<QAction*>(QString::fromLatin1(name));
        };
        QVERIFY(!action("remove")->isEnabled());  // nothing selected
        QVERIFY(action("clear")->isEnabled());
        QCOMPARE(action("remove")->text(), QStringLiteral("&Remove\tDelete"));
        action("folder")->trigger();
        QCOMPARE(shell->Calls("Open"), QStringList{QUrl::fromLocalFile("/d/y").toString()});

        view->m_list->topLevelItem(1)->setSelected(true);
        menu.reset(view->CreateListMenu(QPoint(-1, -1)));  // below the rows
        QVERIFY(action("remove")->isEnabled());
        QVERIFY(!action("folder")->isEnabled());
        action("remove")->trigger();
        QCOMPARE(ListedPaths(*view), QStringList{"/d/y/a.odt"});
        action("clear")->trigger();
        QVERIFY(ListedPaths(*view).isEmpty());
        shell->calls.clear();
        action("select")->trigger();
        QCOMPARE(shell->calls.size(), 1);
        QVERIFY(shell->calls.front().startsWith("ChooseFiles: "));
    }

    // At its smallest size the view leaves every control whole on every page: inside the
    // view, clear of each other, buttons wide enough for their text, the guide texts not
    // cut, the log a few lines high. The same holds with a larger font.
    void smallestSizeKeepsEveryControlWhole_data() {
        QTest::addColumn<int>("pointSize");
        QTest::addRow("system font") << 0;
        QTest::addRow("large font") << 14;
    }
    void smallestSizeKeepsEveryControlWhole() {
        QFETCH(int, pointSize);
        if (pointSize > 0) {
            QFont font = view->font();
            font.setPointSize(pointSize);
            for (QWidget* child : view->findChildren<QWidget*>()) {
                child->setFont(font);
            }
            view->setFont(font);
        }
        const QSize smallest = view->minimumSizeHint();
        view->resize(smallest);
        QTRY_COMPARE(view->size(), smallest);
        // The design's layout is kept at any size above its own needs.
        QVERIFY(smallest.width() >= 356);

        const QList<QList<QWidget*>> pages = {
            {view->m_list, view->m_btnSelectFiles, view->m_btnRemoveFiles, view->m_btnNext,
             view->m_guide},
            {view->m_log, view->m_btnStop, view->m_progress, view->m_guide},
            {view->m_log, view->m_results, view->m_btnOpenResult, view->m_btnShowInFolder,
             view->m_btnBack, view->m_btnExit, view->m_guide}};
        for (const QList<QWidget*>& page : pages) {
            for (int i = 0; i < page.size(); ++i) {
                const QRect r = page[i]->geometry();
                QVERIFY2(view->rect().contains(r), page[i]->metaObject()->className());
                for (int j = i + 1; j < page.size(); ++j) {
                    QVERIFY2(!r.intersects(page[j]->geometry()),
                             qPrintable(QStringLiteral("%1 and %2 overlap")
                                            .arg(page[i]->property("controlId").toInt())
                                            .arg(page[j]->property("controlId").toInt())));
                }
            }
        }
        for (CViewButton* button : view->findChildren<CViewButton*>()) {
            const int needed =
                button->fontMetrics().horizontalAdvance(QString(button->text()).remove(u'&')) +
                (button->icon().isNull() ? 0 : button->iconSize().width() + 4) + 8;
            QVERIFY2(button->width() >= needed, qPrintable(button->text()));
        }
        // The guide texts end within the pane; where a large font makes three lines taller
        // than the pane, they can be scrolled to.
        for (const QString& text : {kGuideIntroText, kGuideCompletionText}) {
            view->m_guide->SetPlainTextRegular(text);
            if (pointSize == 0) {
                QVERIFY(view->m_guide->TextEndsWithin());
                QCOMPARE(view->m_guide->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            } else {
                QVERIFY(view->m_guide->TextEndsWithin() ||
                        view->m_guide->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn);
            }
        }
        QVERIFY(view->m_log->height() >= 6 * view->m_log->fontMetrics().lineSpacing());
    }

    // Enter presses a button that has the keyboard focus, and the flat ones show the focus.
    void focusedButtonShowsItAndTakesEnter() {
        shell->fileAnswers = {{"/d/a.odt"}};
        view->m_btnSelectFiles->setFocus(Qt::TabFocusReason);
        QVERIFY(view->m_btnSelectFiles->hasFocus());
        const QImage unfocused = [&] {
            view->m_btnRemoveFiles->clearFocus();
            return view->m_btnRemoveFiles->grab().toImage();
        }();
        view->m_btnRemoveFiles->setFocus(Qt::TabFocusReason);
        QVERIFY(view->m_btnRemoveFiles->isFlat());
        QVERIFY(view->m_btnRemoveFiles->grab().toImage() != unfocused);

        view->m_btnSelectFiles->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->m_btnSelectFiles, Qt::Key_Return);
        QCOMPARE(ListedPaths(*view), QStringList{"/d/a.odt"});
        view->m_btnNext->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->m_btnNext, Qt::Key_Enter);
        QCOMPARE(shell->Calls("ChooseFolder"),
                 QStringList{"Select location to save repaired file(s)"});
    }

private:
    // Drags the addresses onto the view and drops them; false when the drag was refused.
    bool Drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = view->m_list->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &drop);
        return drop.isAccepted();
    }

    std::unique_ptr<FakeShell> shell;
    std::unique_ptr<COrdwynForOpenOfficeView> view;
    QTemporaryDir workspaceTmp;
};

QTEST_MAIN(ViewTest)
#include "tst_ordwyn_view.moc"
