// The completion message box, the About box and the two control classes, on real widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QtTest>

#include "tests/ui_dialogs/fake_shell_services.h"
#include "widgets/about_dlg.h"
#include "widgets/custom_message.h"
#include "widgets/my_static.h"
#include "widgets/rich_edit_ctrl_gs.h"
#include "widgets/shell_services.h"

namespace {

// Screenshots land next to the test program, in the build folder.
void SaveScreenshot(QWidget& widget, const QString& name) {
    // The file lands in the folder that holds the test program's executable, under the name the
    // caller passes.
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    // QVERIFY2 returns only from this helper, so a failed save is recorded with its path but the
    // calling test goes on.
    QVERIFY2(widget.grab().save(path), qPrintable(path));
}

// Bold state of each character of the text, '1' for bold and '0' for normal; a line break
// shows as '|'.
QString BoldMask(const QTextEdit& edit) {
    QString mask;
    // Each paragraph of the document is one block, and a '|' goes between blocks but not after the
    // last. For example, "ab\ncd" with only b and c bold gives "01|10".
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        if (block != edit.document()->begin()) {
            mask += QLatin1Char('|');
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment is a run of characters with one format. It counts as bold at any weight
            // from QFont::Bold upward, and adds one mask character for each of its characters.
            const bool bold = fragment.charFormat().fontWeight() >= QFont::Bold;
            mask += QString(fragment.length(), bold ? QLatin1Char('1') : QLatin1Char('0'));
        }
    }
    return mask;
}

// The cursor selects positions first up to first + count, and mergeCharFormat changes only the
// weight, keeping the rest of each character's format. SetBold(edit, 3, 2) on "abcdefghij" bolds d
// and e.
void SetBold(CRichEditCtrlGS& edit, int first, int count) {
    QTextCursor cursor(edit.document());
    cursor.setPosition(first);
    cursor.setPosition(first + count, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(format);
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void linkText_data();
    void linkText();
    void linkSizedToTextAndCentred_data();
    void linkSizedToTextAndCentred();
    void releaseOnLinkOpensPath_data();
    void releaseOnLinkOpensPath();
    void completionBoxLayout();
    void linkWithoutOpenerSaysWhereTheFolderIs();
    void realOpenerGetsTheFile_data();
    void realOpenerGetsTheFile();
    void completionBoxGrowsToShowAnotherMessage();
    void aboutReleaseOpensHomePage_data();
    void aboutReleaseOpensHomePage();
    void aboutColours();
    void myStaticShowsHandCursor();
    void toggleSelectionBold_data();
    void toggleSelectionBold();
    void realMessageBoxes_data();
    void realMessageBoxes();
};

void DialogsTest::linkText_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    // The path is one slash and 79 letters, 80 characters in all. Each expected text is the path
    // cut to its first 80 characters with "..." added, so an 81-character path loses its last
    // letter.
    const QString eighty = QStringLiteral("/") + QString(79, QLatin1Char('a'));
    QTest::addRow("80 characters, shown whole") << eighty << eighty + QStringLiteral("...");
    QTest::addRow("81 characters, cut to 80")
        << eighty + QStringLiteral("b") << eighty + QStringLiteral("...");
    QTest::addRow("root") << QStringLiteral("/") << QStringLiteral("/...");
    QTest::addRow("empty") << QString() << QStringLiteral("...");
    // The path is a slash, 85 é characters and a slash, 87 characters in all. Cutting it to 80
    // keeps the slash and 79 é, so each é counts as one character whatever its encoded size.
    QTest::addRow("non-Latin characters count as one each")
        << QStringLiteral("/") + QString(85, QChar(0x00E9)) + QStringLiteral("/")
        << QStringLiteral("/") + QString(79, QChar(0x00E9)) + QStringLiteral("...");
}

void DialogsTest::linkText() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    CCustomMessage box;
    // The path is set before show(), and the link is read only after the box is shown. The tooltip
    // keeps the whole path even when the text is cut.
    box.m_strPath = path;
    box.show();
    QVERIFY(box.Link() != nullptr);
    QCOMPARE(box.Link()->text(), shown);
    QCOMPARE(box.Link()->toolTip(), path);
}

void DialogsTest::linkSizedToTextAndCentred_data() {
    QTest::addColumn<QString>("path");
    QTest::addRow("root") << QStringLiteral("/");
    QTest::addRow("ordinary folder") << QStringLiteral("/home/writer/Repaired documents/");
    QTest::addRow("long folder") << QStringLiteral("/srv/") + QString(120, QLatin1Char('x'));
}

void DialogsTest::linkSizedToTextAndCentred() {
    QFETCH(QString, path);
    CCustomMessage box;
    box.m_strPath = path;
    box.show();
    const CFolderLink* link = box.Link();
    QVERIFY(link != nullptr);
    QVERIFY(link->isVisible());
    const QFontMetrics metrics(link->font());
    QVERIFY(link->font().underline());
    // The link is as wide as its underlined text plus 6 pixels and as tall as one line plus 6.
    const int width = metrics.horizontalAdvance(link->text()) + 6;
    const int height = metrics.height() + 6;
    QCOMPARE(link->size(), QSize(width, height));
    // The link sits 7 pixels from the left and is centred in a band 75 pixels high that starts at
    // y 25. A link 20 pixels high gives y = 25 + 55 / 2 = 52.
    QCOMPARE(link->pos(), QPoint(7, 25 + (75 - height) / 2));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
}

void DialogsTest::releaseOnLinkOpensPath_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("opens");
    QTest::addRow("left, once") << Qt::LeftButton << 1;
    QTest::addRow("right") << Qt::RightButton << 1;
    QTest::addRow("middle does nothing") << Qt::MiddleButton << 0;
}

void DialogsTest::releaseOnLinkOpensPath() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, opens);
    CFakeShellServices shell;
    CCustomMessage box;
    box.m_strPath = QStringLiteral("/tmp/Repaired files/");
    box.show();
    // mouseClick sends a press and a release at (4, 4), inside the link. Only the middle button is
    // expected to open nothing.
    QTest::mouseClick(box.Link(), button, {}, QPoint(4, 4));
    const auto calls = shell.CallsOf(QStringLiteral("Open"));
    QCOMPARE(calls.size(), opens);
    for (const auto& call : calls) {
        // The fake records the opened address as text, so it is turned back into a URL and
        // compared with the folder as a local file URL.
        QCOMPARE(QUrl(call.text), QUrl::fromLocalFile(box.m_strPath));
    }
    // A release elsewhere in the box opens nothing.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(250, 5));
    QCOMPARE(shell.CallsOf(QStringLiteral("Open")).size(), opens);
    QVERIFY(box.isVisible());
}

void DialogsTest::linkWithoutOpenerSaysWhereTheFolderIs() {
    CFakeShellServices shell;
    // When Open reports failure, the box is expected to tell the user where the folder is through
    // MessageOk instead.
    shell.openSucceeds = false;
    CCustomMessage box;
    box.m_strPath = QStringLiteral("/tmp/Repaired files/");
    box.show();
    QTest::mouseClick(box.Link(), Qt::LeftButton, {}, QPoint(4, 4));
    const auto messages = shell.CallsOf(QStringLiteral("MessageOk"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text, NoOpenerMessage(box.m_strPath));
    QVERIFY(messages[0].text.contains(box.m_strPath));
}

// The real "open" hands a file or folder to the first of the desktop's openers on the
// search path, and reports failure when there is none.
void DialogsTest::realOpenerGetsTheFile_data() {
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("expectedArguments");
    QTest::addRow("xdg-open") << "xdg-open"
                              << "%1";
    QTest::addRow("gio") << "gio"
                         << "open %1";
    QTest::addRow("none") << ""
                          << "";
}

void DialogsTest::realOpenerGetsTheFile() {
    QFETCH(QString, opener);
    QFETCH(QString, expectedArguments);
    // This clears any installed services so that the Open call below reaches the real services.
    IShellServices::Install(nullptr);
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("record.txt"));
    if (!opener.isEmpty()) {
        QFile script(bin.filePath(opener));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its arguments, joined by spaces, into record.txt. For gio the file
        // then holds "open" followed by the document path, spaces in the path included.
        script.write("#!/bin/sh\necho \"$@\" > \"" + QFile::encodeName(record) + "\"\n");
        script.close();
        // The script needs the owner's execute bit to be found and run through the search path.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // PATH holds only the temporary folder, so the only opener that can be found is the script
    // written for this row, or none at all in the "none" row.
    qputenv("PATH", QFile::encodeName(bin.path()));
    const QString document = QStringLiteral("/tmp/Repaired files/REC_Report.odt");
    const bool opened = IShellServices::Get().Open(QUrl::fromLocalFile(document));
    // PATH is restored before any check, because a failing QCOMPARE returns from the test and
    // would otherwise leave the search path changed for the rows that follow.
    qputenv("PATH", path);
    QCOMPARE(opened, !opener.isEmpty());
    if (opened) {
        // The script may still be running when Open returns, so the record is polled until it has
        // content.
        QTRY_VERIFY(QFileInfo(record).size() > 0);
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // trimmed() drops the newline that echo adds.
        QCOMPARE(QString::fromUtf8(recorded.readAll()).trimmed(), expectedArguments.arg(document));
    }
}

void DialogsTest::completionBoxLayout() {
    CCustomMessage box;
    box.m_strPath = QStringLiteral("/home/writer/Repaired documents/");
    box.show();
    QCOMPARE(box.windowTitle(), QStringLiteral("Ordwyn for Writer"));
    // The placeholder label must exist but stay hidden, and the label named "100" must be the
    // folder link itself.
    const auto* placeholder = box.findChild<QLabel*>(QStringLiteral("1002"));
    QVERIFY(placeholder != nullptr);
    QVERIFY(placeholder->isHidden());
    QVERIFY(box.findChild<QLabel*>(QStringLiteral("100")) == box.Link());
    bool messageFound = false;
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        messageFound = messageFound || label->text() == QStringLiteral(
                                                            "The repairing process was "
                                                            "completed successfully ");
    }
    QVERIFY(messageFound);
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("IDOK"));
    QVERIFY(ok != nullptr);
    QVERIFY(ok->isDefault());
    // OK and Escape both close the box.
    ok->click();
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(!box.isVisible());

    // A fresh box is used for the screenshot because the first one was closed by Escape.
    CCustomMessage shot;
    shot.m_strPath = QStringLiteral("/home/writer/Repaired documents/");
    shot.show();
    SaveScreenshot(shot, QStringLiteral("screenshot-completion-box.png"));
}

// A run that did not store everything says so in the box's place for the message: wrapped,
// shown whole, with the link and OK moved below it.
void DialogsTest::completionBoxGrowsToShowAnotherMessage() {
    // The usual box, which has no extra message, is the reference: every position in the second
    // box is compared against it.
    CCustomMessage usual;
    usual.m_strPath = QStringLiteral("/home/writer/Repaired documents/");
    usual.show();

    CCustomMessage box;
    box.m_strPath = usual.m_strPath;
    box.m_strMessage = QStringLiteral(
        "1 of 3 documents was repaired and saved.\nGone.odt was not repaired: the file is no "
        "longer there.\nA document with a rather long name, to see it wrapped as it should "
        "be.odt was not repaired: no part of a document was found in the file.");
    box.show();
    const auto* message = box.findChild<QLabel*>(QStringLiteral("message"));
    QVERIFY(message != nullptr);
    QCOMPARE(message->text(), box.m_strMessage);
    QVERIFY(message->wordWrap());
    // The label must be at least as tall as its wrapped text needs at its width, so no line is cut
    // off.
    QVERIFY(message->height() >= message->heightForWidth(message->width()));
    // The growth is the difference in height between the two message labels. The box, the link and
    // OK must all move down by exactly that amount, and nothing else may change.
    const int grow = message->height() - usual.findChild<QLabel*>("message")->height();
    QVERIFY(grow > 0);
    QCOMPARE(box.size(), usual.size() + QSize(0, grow));
    QCOMPARE(box.Link()->pos(), usual.Link()->pos() + QPoint(0, grow));
    const auto* ok = box.findChild<QPushButton*>(QStringLiteral("IDOK"));
    QCOMPARE(ok->pos(),
             usual.findChild<QPushButton*>(QStringLiteral("IDOK"))->pos() + QPoint(0, grow));
    QVERIFY(box.Link()->geometry().top() > message->geometry().bottom());
    SaveScreenshot(box, QStringLiteral("screenshot-completion-box-losses.png"));
}

void DialogsTest::aboutReleaseOpensHomePage_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addRow("left") << Qt::LeftButton;
    QTest::addRow("right") << Qt::RightButton;
}

void DialogsTest::aboutReleaseOpensHomePage() {
    QFETCH(Qt::MouseButton, button);
    CFakeShellServices shell;
    CAboutDlg about;
    about.show();
    // With no position given, the click lands at the centre of the information label. A left or
    // right click must open the home page exactly once.
    QTest::mouseClick(about.InfoLabel(), button);
    const auto calls = shell.CallsOf(QStringLiteral("Open"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(QUrl(calls[0].text), QUrl(QString::fromLatin1(kHomePageUrl)));
}

// White ground and blue text, while the banner keeps its own colours.
void DialogsTest::aboutColours() {
    CAboutDlg about;
    about.show();
    QCOMPARE(about.windowTitle(), QStringLiteral("About Ordwyn For Writer"));
    const QString info = about.InfoLabel()->text();
    QVERIFY(info.contains(QStringLiteral("Ordwyn For Writer")));
    QVERIFY(info.contains(QStringLiteral("Ver 8.12.01")));
    // The image is taken before the screenshot is saved, and all colour checks below read this one
    // image.
    const QImage shot = about.grab().toImage();
    SaveScreenshot(about, QStringLiteral("screenshot-about-box.png"));

    // A corner of the dialog outside every control is white.
    QCOMPARE(QColor(shot.pixel(2, shot.height() - 2)), QColor(Qt::white));
    // The information text is drawn in blue on white.
    const QRect infoRect = about.InfoLabel()->geometry();
    int blue = 0;
    int other = 0;
    for (int y = infoRect.top(); y <= infoRect.bottom(); ++y) {
        for (int x = infoRect.left(); x <= infoRect.right(); ++x) {
            // Pure white pixels are skipped, so only drawn text is counted.
            const QColor c(shot.pixel(x, y));
            if (c == QColor(Qt::white)) {
                continue;
            }
            // Blue text blends into white at its edges; any other hue is a fault.
            (c.blue() > std::max(c.red(), c.green()) + 40 ? blue : other)++;
        }
    }
    QVERIFY2(blue > 50, qPrintable(QStringLiteral("%1 blue pixels").arg(blue)));
    QVERIFY2(other < blue / 4, qPrintable(QStringLiteral("%1 other pixels").arg(other)));
    // The banner is not white.
    QVERIFY(QColor(shot.pixel(shot.width() / 2, 10)) != QColor(Qt::white));
}

void DialogsTest::myStaticShowsHandCursor() {
    QWidget host;
    // The host widget owns the label and deletes it.
    auto* label = new CMyStatic(&host);
    label->setText(QStringLiteral("Ordwyn For Writer"));
    label->resize(200, 30);
    host.show();
    QVERIFY(label->cursor().shape() != Qt::PointingHandCursor);
    QTest::mouseMove(label, QPoint(10, 10));
    // The cursor may change only once the move event is handled, so the check is retried until it
    // does.
    QTRY_COMPARE(label->cursor().shape(), Qt::PointingHandCursor);
}

void DialogsTest::toggleSelectionBold_data() {
    QTest::addColumn<QString>("text");
    // Each row of boldBefore is a list of pairs, each pair passed to SetBold.
    QTest::addColumn<QList<int>>("boldBefore");  // pairs of first, count
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("maskAfter");
    const QString text = QStringLiteral("abcdefghij");
    QTest::addRow("plain becomes bold") << text << QList<int>{} << 2 << 4 << "0011110000";
    QTest::addRow("partly bold becomes bold") << text << QList<int>{3, 2} << 2 << 4 << "0011110000";
    QTest::addRow("bold only at the start becomes bold")
        << text << QList<int>{2, 1} << 2 << 4 << "0011110000";
    QTest::addRow("wholly bold becomes normal")
        << text << QList<int>{2, 4} << 2 << 4 << "0000000000";
    // When all of a to j are bold, toggling c to f, which are wholly bold, makes only those four
    // characters normal.
    QTest::addRow("wholly bold inside a larger bold run")
        << text << QList<int>{0, 10} << 2 << 4 << "1100001111";
    // In "ab\ncd" the block separator takes position 2, so positions 1 to 4 select b, the break
    // and c.
    QTest::addRow("range over a line break")
        << QStringLiteral("ab\ncd") << QList<int>{} << 1 << 3 << "01|10";
    QTest::addRow("bold on both sides of a line break becomes normal")
        << QStringLiteral("ab\ncd") << QList<int>{0, 5} << 1 << 3 << "10|01";
}

void DialogsTest::toggleSelectionBold() {
    QFETCH(QString, text);
    QFETCH(QList<int>, boldBefore);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(QString, maskAfter);
    CRichEditCtrlGS edit;
    edit.setPlainText(text);
    // The condition i + 1 < size skips an odd last value that has no count.
    for (qsizetype i = 0; i + 1 < boldBefore.size(); i += 2) {
        SetBold(edit, boldBefore[i], boldBefore[i + 1]);
    }
    QTextCursor cursor(edit.document());
    cursor.setPosition(first);
    cursor.setPosition(first + count, QTextCursor::KeepAnchor);
    // ToggleSelectionBold is given the range as the widget's current selection.
    edit.setTextCursor(cursor);
    edit.ToggleSelectionBold();
    QCOMPARE(BoldMask(edit), maskAfter);
    // Toggling may change only the format, never the text.
    QCOMPARE(edit.toPlainText(), text);
}

// The real services: the caption and icon of the application message boxes.
void DialogsTest::realMessageBoxes_data() {
    QTest::addColumn<bool>("question");
    QTest::addColumn<int>("answer");
    QTest::addRow("OK box") << false << int(QMessageBox::Ok);
    QTest::addRow("question answered Yes") << true << int(QMessageBox::Yes);
    QTest::addRow("question answered No") << true << int(QMessageBox::No);
}

void DialogsTest::realMessageBoxes() {
    QFETCH(bool, question);
    QFETCH(int, answer);
    // This removes any fake so that the real message boxes are shown.
    IShellServices::Install(nullptr);
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // MessageOk and AskYesNo block inside the box's own event loop. This zero timer therefore
    // fires while the box is the active modal widget; it records what the box shows and then
    // closes it by clicking the button for the row's answer.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::StandardButton(answer))->click();
    });
    const QString message = QStringLiteral("Please select file to remove");
    if (question) {
        const bool yes = IShellServices::Get().AskYesNo(nullptr, message);
        // AskYesNo must return true only when Yes was clicked.
        QCOMPARE(yes, answer == QMessageBox::Yes);
        QCOMPARE(icon, QMessageBox::Question);
        QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    } else {
        IShellServices::Get().MessageOk(nullptr, message);
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // Both kinds of box share the application caption and show the message text unchanged.
    QCOMPARE(caption, QStringLiteral("Ordwyn For Writer"));
    QCOMPARE(text, message);
}

// QTEST_MAIN creates the application and runs every private slot in declaration order. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
