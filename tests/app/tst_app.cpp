// The application shell: the main frame in this process with recorded shell answers, and
// the single-instance rule with real copies of the program.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/customize_dialog.h"
#include "app/looks.h"
#include "app/main_frame.h"
#include "app/ordwyn_app.h"
#include "app/single_instance.h"
#include "tests/ui_view/fake_shell.h"
#include "ui/batch_thread.h"
#include "ui/ordwyn_view.h"
#include "ui/progress_log.h"
#include "widgets/contrast.h"

namespace {

// The program's settings, group "Workspace".
class Settings {
public:
    Settings()
        : m_settings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication)) {
        // Keys such as "ApplicationLook" and "WindowGeometry" are read and written inside the
        // "Workspace" group from here on, under the same organisation and application names that
        // init() clears.
        m_settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    }
    QVariant value(const QString& key) const { return m_settings.value(key); }
    void setValue(const QString& key, const QVariant& value) { m_settings.setValue(key, value); }

private:
    QSettings m_settings;
};

QString StyleName() {
    // Lowercased so the checks can compare with "fusion" or "windows" whatever case the style
    // reports its name in.
    return QApplication::style()->name().toLower();
}

QList<int> CheckedLooks(const CMainFrame& frame) {
    // Walks ids 210 through 218 in order and keeps those whose action is checked: one id while a
    // look of the nine is chosen, an empty list for a stored look such as 300.
    QList<int> checked;
    for (int id = 210; id <= 218; ++id) {
        if (frame.Action(id)->isChecked()) {
            checked << id;
        }
    }
    return checked;
}

// Whether the process (any process for -1) holds an flock lock on the file, from the
// kernel's lock table.
bool HoldsLock(qint64 pid, const QString& path) {
    struct stat st {};
    // The inode is needed to find the file's line in the lock table; a file that cannot be stat'ed
    // holds no lock, so the answer is false.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    // Each line of /proc/locks gives the lock type, the owner's pid and device:inode, e.g. "1:
    // FLOCK ADVISORY WRITE 1234 08:01:4711 0 EOF".
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A colon before and a space after make the match whole, so inode 4711 gives ":4711 " and does
    // not match ":47110 ".
    const QString inode = QStringLiteral(":%1 ").arg(qulonglong(st.st_ino));
    for (const QByteArray& raw : locks.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.contains(QLatin1String("FLOCK")) &&
            (pid < 0 || line.contains(QStringLiteral(" %1 ").arg(pid))) && line.contains(inode)) {
            return true;
        }
    }
    return false;
}

// The shell calls a copy of the program wrote to its standard error (ORDWYN_SHELL_ECHO).
QStringList EchoedCalls(QProcess& process) {
    QStringList calls;
    // Takes all standard error gathered so far, so called on a running copy it sees only what that
    // copy has written up to now.
    const QString err = QString::fromUtf8(process.readAllStandardError());
    for (const QString& line : err.split(u'\n')) {
        // Only lines that begin with one of the four shell-call prefixes are kept; any other
        // output on standard error, such as library warnings, is dropped.
        for (const char* kind : {"MessageOk: ", "AskYesNo: ", "ExecDialog: ", "Open: "}) {
            if (line.startsWith(QLatin1String(kind))) {
                calls << line;
            }
        }
    }
    return calls;
}

}  // namespace

// Each test builds its own main frame through MakeFrame or MakeActiveFrame and drives it with the
// fake shell, whose recorded calls and queued answers are checked afterwards.
class AppTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // QtTest runs this before every test; clearing the settings makes each test a first start,
        // and a new FakeShell starts with no recorded calls and no queued answers.
        QSettings(QString::fromLatin1(kSettingsOrganisation),
                  QString::fromLatin1(kSettingsApplication))
            .clear();
        shell = std::make_unique<FakeShell>();
    }
    void cleanup() {
        // A repair run started by a test can outlast its body; waiting up to 30 s for the global
        // worker pointer to clear keeps the next test from starting while a run is still going.
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 30000);
        frame.reset();
        shell.reset();
        // Several tests change the working directory to test the start folder; going back keeps
        // later tests independent of them.
        QDir::setCurrent(startDir);
    }

    void firstStartIsMaximisedInTheBlueLook() {
        // With cleared settings the frame comes up maximised in look 215, alone checked, with that
        // look's window colour, and the look is already stored without the user choosing it.
        MakeFrame();
        QVERIFY(frame->isMaximized());
        QCOMPARE(frame->windowTitle(), QStringLiteral("Ordwyn for Writer - Ver 8.12.01"));
        QCOMPARE(frame->CurrentLook(), 215);
        QCOMPARE(CheckedLooks(*frame), QList<int>{215});
        QCOMPARE(StyleName(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 looks::PaletteFor(215).color(QPalette::Window));
        QCOMPARE(Settings().value("ApplicationLook").toInt(), 215);
    }

    void laterStartComesUpAsLeft() {
        MakeFrame();
        frame->showNormal();
        frame->resize(700, 500);
        // Waited for because the resize of a shown window may settle only after events are
        // handled.
        QTRY_COMPARE(frame->size(), QSize(700, 500));
        frame->StandardToolBar()->hide();
        frame->Action(kCmdStatusBar)->trigger();
        QVERIFY(frame->statusBar()->isHidden());
        // Closing asks a yes/no question; the queued true answers it, so close() succeeds and the
        // window state is stored for the next frame.
        shell->yesNoAnswers = {true};
        QVERIFY(frame->close());

        MakeFrame();
        QVERIFY(!frame->isMaximized());
        QCOMPARE(frame->size(), QSize(700, 500));
        QVERIFY(frame->StandardToolBar()->isHidden());
        QVERIFY(frame->statusBar()->isHidden());
        QVERIFY(!frame->Action(kCmdStatusBar)->isChecked());
    }

    void storedLookOutsideTheNineKeepsItsValue() {
        // 300 lies outside 210 to 218, so no look action can be checked, yet the value is kept and
        // written back unchanged.
        Settings().setValue("ApplicationLook", 300);
        MakeFrame();
        QCOMPARE(frame->CurrentLook(), 300);
        QVERIFY(CheckedLooks(*frame).isEmpty());
        QCOMPARE(StyleName(), QStringLiteral("fusion"));
        QCOMPARE(Settings().value("ApplicationLook").toInt(), 300);
    }

    void chosenLookIsMarkedAndStored_data() {
        // Each row pairs a look id with the lowercased style it should switch to; among these rows
        // only 210 moves away from "fusion".
        QTest::addColumn<int>("look");
        QTest::addColumn<QString>("style");
        QTest::addRow("Windows 2000") << 210 << "windows";
        QTest::addRow("Office XP") << 211 << "fusion";
        QTest::addRow("Black") << 216 << "fusion";
        QTest::addRow("Aqua") << 218 << "fusion";
    }
    void chosenLookIsMarkedAndStored() {
        QFETCH(int, look);
        QFETCH(QString, style);
        MakeFrame();
        // Triggering the look action must check it alone, set the style and palette, and store the
        // id.
        frame->Action(look)->trigger();
        QCOMPARE(CheckedLooks(*frame), QList<int>{look});
        QCOMPARE(StyleName(), style);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 looks::PaletteFor(look).color(QPalette::Window));
        QCOMPARE(Settings().value("ApplicationLook").toInt(), look);
    }

    // The keys do what the menu labels show; the older keys of the same commands still work.
    void keysRunTheirCommands_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        // Modifiers are kept as an int column and turned back into Qt::KeyboardModifiers when the
        // key is sent; 0 stands for no modifier.
        const int ctrl = int(Qt::ControlModifier);
        const QString select = "ChooseFiles: Select file(s) to repair | Writer File(*.odt)";
        const QString remove = "MessageOk: Please select file to remove";
        const QString repair = "MessageOk: Please select files using Select files button";
        QTest::addRow("Ctrl+O selects files") << int(Qt::Key_O) << ctrl << select;
        QTest::addRow("Ctrl+N selects files") << int(Qt::Key_N) << ctrl << select;
        QTest::addRow("Ctrl+D removes files") << int(Qt::Key_D) << ctrl << remove;
        QTest::addRow("Delete removes files") << int(Qt::Key_Delete) << 0 << remove;
        QTest::addRow("Ctrl+R repairs") << int(Qt::Key_R) << ctrl << repair;
        QTest::addRow("Ctrl+S repairs") << int(Qt::Key_S) << ctrl << repair;
        QTest::addRow("Ctrl+P prints") << int(Qt::Key_P) << ctrl << "ExecDialog: QPrintDialog";
        // An empty expected text means the key must lead to no shell call at all.
        QTest::addRow("Ctrl+E is not bound") << int(Qt::Key_E) << ctrl << "";
    }
    void keysRunTheirCommands() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        // An active window is needed because window shortcuts fire only while their window is
        // active.
        MakeActiveFrame();
        frame->View()->m_list->setFocus();
        QTest::keyClick(frame->View()->m_list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // On an empty list, remove and repair answer with a message, while selecting opens the
        // file chooser, recorded with its title and filter.
        QCOMPARE(shell->calls, expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    // Each File command's label shows the first of its keys.
    void menuLabelsShowKeysThatWork() {
        MakeFrame();
        for (int id : {kCmdSelectFiles, kCmdRemoveFiles, kCmdRepair}) {
            QAction* action = frame->Action(id);
            // section(u'\t', 1) takes what follows the tab, so "&Select Files\tCtrl+O" gives
            // "Ctrl+O", compared with the first bound shortcut in portable text.
            const QString shown = action->text().section(u'\t', 1);
            // Checked first so that front() is never called on an empty shortcut list.
            QVERIFY2(!action->shortcuts().isEmpty(), qPrintable(action->text()));
            QCOMPARE(action->shortcuts().front().toString(QKeySequence::PortableText), shown);
        }
    }

    // Delete on the list removes the selected rows, without a question.
    void deleteRemovesTheSelectedRows() {
        MakeActiveFrame();
        // One chooser answer of three files; the list then holds them in reverse order, c, b, a,
        // so row 1 is b.
        shell->fileAnswers = {{"/d/a.odt", "/d/b.odt", "/d/c.odt"}};
        frame->Action(kCmdSelectFiles)->trigger();
        QTreeWidget* list = frame->View()->m_list;
        list->setFocus();
        list->topLevelItem(1)->setSelected(true);
        QTest::keyClick(list, Qt::Key_Delete);
        // With b gone, c and a remain in that order.
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("/d/c.odt"));
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("/d/a.odt"));
        // No message box means the removal happened without a question or warning.
        QVERIFY(shell->Calls("MessageOk").isEmpty());
    }

    void editingKeysDoNothingInTheWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Cut, its Shift+Delete form and undo, each expected to leave both the clipboard and the
        // log unchanged.
        QTest::addRow("Ctrl+X") << int(Qt::Key_X) << int(Qt::ControlModifier);
        QTest::addRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
        QTest::addRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier);
    }
    void editingKeysDoNothingInTheWindow() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        MakeActiveFrame();
        // The whole text is selected and the clipboard set to a known value first, so a cut or an
        // undo that took effect would show in one of the two checks.
        QPlainTextEdit* log = frame->View()->m_log;
        log->setPlainText(QStringLiteral("Repairing process started"));
        log->show();
        log->setFocus();
        log->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(log, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
        QCOMPARE(log->toPlainText(), QStringLiteral("Repairing process started"));
        QVERIFY(shell->calls.isEmpty());
    }

    // The log's context menu offers Copy with Ctrl+C, and the key does it.
    void copyKeysCopyTheLogsSelection_data() {
        QTest::addColumn<int>("key");
        // Ctrl+Insert is the second standard copy key; both rows send the key with Control.
        QTest::addRow("Ctrl+C") << int(Qt::Key_C);
        QTest::addRow("Ctrl+Insert") << int(Qt::Key_Insert);
    }
    void copyKeysCopyTheLogsSelection() {
        QFETCH(int, key);
        MakeActiveFrame();
        QPlainTextEdit* log = frame->View()->m_log;
        log->setPlainText(QStringLiteral("Opening file..\nOpening file Done.."));
        log->show();
        log->setFocus();
        QTextCursor cursor = log->textCursor();
        cursor.setPosition(0);
        // Characters 0 to 14 cover exactly "Opening file..": seven letters, a space, four letters
        // and two dots.
        cursor.setPosition(14, QTextCursor::KeepAnchor);
        log->setTextCursor(cursor);
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(log, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Opening file.."));
        QVERIFY(shell->calls.isEmpty());
    }

    // The File commands follow the view's pages; closing is refused while the run lasts
    // (the completion box is still open) and asked once it is over.
    void fileCommandsAndClosingDuringARun() {
        MakeActiveFrame();
        QTemporaryDir destination;
        // The chosen file does not exist, and the destination comes from the queued folder answer;
        // the run still reaches the completion box handled by onExec below.
        shell->fileAnswers = {{"/nonexistent/gone.odt"}};
        shell->folderAnswers = {destination.path()};
        bool enabledDuringRun = true;
        bool closedDuringRun = true;
        // onExec runs while the completion box is open, that is during the run; it records whether
        // any File command is enabled and whether a close request is let through.
        shell->onExec = [&](QDialog&) {
            enabledDuringRun = frame->Action(kCmdSelectFiles)->isEnabled() ||
                               frame->Action(kCmdRemoveFiles)->isEnabled() ||
                               frame->Action(kCmdRepair)->isEnabled();
            closedDuringRun = frame->close();
            return int(QDialog::Accepted);
        };
        frame->Action(kCmdSelectFiles)->trigger();
        frame->Action(kCmdRepair)->trigger();
        // The run's worker thread has to end before the state after the run is checked.
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 30000);
        QVERIFY(!enabledDuringRun);
        QVERIFY(!closedDuringRun);
        // After the run the view stays on its last page, so Select Files stays disabled until
        // Back.
        QVERIFY(!frame->Action(kCmdSelectFiles)->isEnabled());
        // The refused close shows a single message and asks no question.
        QCOMPARE(shell->Calls("MessageOk"), QStringList{"Please stop current process"});
        QVERIFY(shell->Calls("AskYesNo").isEmpty());

        // Back returns to the first page, and the three File commands follow it and become
        // enabled.
        frame->View()->OnBack();
        for (int id : {kCmdSelectFiles, kCmdRemoveFiles, kCmdRepair}) {
            QVERIFY(frame->Action(id)->isEnabled());
        }

        // The view's Exit posts the close request; No keeps the program and opens nothing.
        frame->View()->OnExit();
        QTRY_COMPARE(shell->Calls("AskYesNo"), QStringList{"Do you want to close the software ?"});
        QVERIFY(frame->isVisible());
        QVERIFY(shell->Calls("Open").isEmpty());
    }

    // The menus as the program gives them: labels with their mnemonics and shortcut texts,
    // separators shown as "-", submenus as "label>" followed by their items and "<".
    void menusHoldTheirItemsInOrder() {
        MakeFrame();
        // Held in a std::function so the lambda can call itself for nested submenus.
        std::function<void(const QMenu*, QStringList&)> walk = [&](const QMenu* menu,
                                                                   QStringList& out) {
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) {
                    out << "-";
                } else if (action->menu() != nullptr) {
                    out << action->text() + ">";
                    walk(action->menu(), out);
                    out << "<";
                } else {
                    out << action->text();
                }
            }
        };
        QStringList items;
        // Each menu bar entry is written as "label>" with its items and a closing "<", the same
        // form walk uses for submenus.
        for (QAction* top : frame->menuBar()->actions()) {
            items << top->text() + ">";
            walk(top->menu(), items);
            items << "<";
        }
        // The toolbars submenu is empty, so "<" follows it at once; the last look opens its own
        // submenu of four styles, hence three "<" in a row to close it, the look menu and View.
        const QStringList expected = {"&File>",
                                      "&Select Files\tCtrl+O",
                                      "Rem&ove Files\tCtrl+D",
                                      "&Repair\tCtrl+R",
                                      "-",
                                      "E&xit",
                                      "<",
                                      "&View>",
                                      "&Toolbars and Docking Windows>",
                                      "<",
                                      "&Status Bar",
                                      "&Application Look>",
                                      "Windows &2000",
                                      "Office &XP",
                                      "&Windows XP",
                                      "Office 200&3",
                                      "Visual Studio.NET 200&5",
                                      "Office 200&7>",
                                      "&Blue Style",
                                      "B&lack Style",
                                      "&Silver Style",
                                      "&Aqua Style",
                                      "<",
                                      "<",
                                      "<",
                                      "&Help>",
                                      "Software Help",
                                      "Visit Software Homepage",
                                      "&About Ordwyn For Writer...",
                                      "<"};
        QCOMPARE(items, expected);
        QCOMPARE(frame->Action(kCmdStatusBar)->statusTip(),
                 QStringLiteral("Show or hide the status bar"));
    }

    void homePageAndAboutCommands() {
        MakeFrame();
        // Visiting the home page goes only through the shell's Open with kHomePageUrl.
        frame->Action(kCmdVisitHomepage)->trigger();
        QCOMPARE(shell->calls, QStringList{QStringLiteral("Open: ") + kHomePageUrl});
        shell->calls.clear();
        frame->Action(kCmdAppAbout)->trigger();
        QCOMPARE(shell->calls.size(), 1);
        // The About command runs a dialog, recorded as "ExecDialog: " followed by its class.
        QVERIFY(shell->calls.front().startsWith("ExecDialog: "));
    }

    void confirmedCloseOpensTheHomePage() {
        MakeFrame();
        shell->yesNoAnswers = {true};
        // With Yes queued, Exit asks once, hides the frame, opens the home page and stores the
        // window geometry.
        frame->Action(kCmdAppExit)->trigger();
        QVERIFY(!frame->isVisible());
        QCOMPARE(shell->calls, (QStringList{"AskYesNo: Do you want to close the software ?",
                                            QStringLiteral("Open: ") + kHomePageUrl}));
        QVERIFY(!Settings().value("WindowGeometry").toByteArray().isEmpty());
    }

    // The help file is looked up in the working directory of the start, not beside the
    // program.
    void helpFileIsLookedUpInTheStartFolder() {
        QTemporaryDir elsewhere;
        QTemporaryDir withHelp;
        const QString besideProgram =
            QCoreApplication::applicationDirPath() + "/Ordwyn for writer.chm";
        // A help file beside the test program shows that that place is not searched; it is removed
        // once Help has run.
        QFile(besideProgram).open(QIODevice::WriteOnly);
        QFile(withHelp.filePath("Ordwyn for writer.chm")).open(QIODevice::WriteOnly);

        QDir::setCurrent(elsewhere.path());
        MakeFrame();
        // With no guide paths the frame has nothing to fall back to, so the missing-file message
        // shows, trailing space included.
        frame->m_helpGuidePaths.clear();  // no guide shipped either
        frame->Action(kCmdSoftwareHelp)->trigger();
        QFile::remove(besideProgram);
        QCOMPARE(shell->calls,
                 QStringList{"MessageOk: Ordwyn for writer.chm file not exist, please reinstall "
                             "software "});

        shell->calls.clear();
        QDir::setCurrent(withHelp.path());
        MakeActiveFrame();
        // The start folder is read when the frame is built, so F1 still finds the file in withHelp
        // after the directory changes.
        QDir::setCurrent(elsewhere.path());  // read once: a later change does not count
        QTest::keyClick(frame.get(), Qt::Key_F1);
        QCOMPARE(shell->calls,
                 QStringList{
                     QStringLiteral("Open: ") +
                     QUrl::fromLocalFile(withHelp.filePath("Ordwyn for writer.chm")).toString()});
    }

    // The desktop entry gives a file manager's files as paths (%F); file addresses and
    // empty arguments are taken care of all the same.
    void commandLineNamesTheDocuments() {
        // The file address is decoded ("%20" becomes a space), the empty argument is dropped, and
        // the relative "b.odt" is kept as given, order unchanged.
        QCOMPARE(COrdwynForOpenOfficeApp::DocumentArguments(
                     {"/d/a.odt", "file:///d/My%20Report.odt", "", "b.odt"}),
                 (QStringList{"/d/a.odt", "/d/My Report.odt", "b.odt"}));
    }

    // The main window goes no smaller than its view needs.
    void windowStopsAtTheViewsSmallestSize() {
        MakeFrame();
        frame->showNormal();
        // 200x150 is below what the view needs; handling events lets the layout push back before
        // the sizes are read.
        frame->resize(200, 150);
        QApplication::processEvents();
        const QSize view = frame->View()->size();
        const QSize smallest = frame->View()->minimumSizeHint();
        QVERIFY2(view.width() >= smallest.width() && view.height() >= smallest.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(view.width()).arg(view.height())));
        QVERIFY(frame->width() > 200 && frame->height() > 150);
    }

    // Without a help file in the start folder, Help and F1 open the user guide that ships
    // with the program; where no program can show it, the user is told where it is.
    void helpOpensTheUserGuide() {
        QTemporaryDir elsewhere;
        QTemporaryDir program;
        const QString guide = program.filePath("help/index.html");
        QVERIFY(QDir().mkpath(program.filePath("help")));
        QFile(guide).open(QIODevice::WriteOnly);
        QDir::setCurrent(elsewhere.path());
        MakeActiveFrame();
        // The first guide path does not exist, so the second, existing one is taken; Help and F1
        // each open it once.
        frame->m_helpGuidePaths = {program.filePath("none/index.html"), guide};
        frame->Action(kCmdSoftwareHelp)->trigger();
        QTest::keyClick(frame.get(), Qt::Key_F1);
        const QString opened = "Open: " + QUrl::fromLocalFile(guide).toString();
        QCOMPARE(shell->calls, (QStringList{opened, opened}));

        shell->calls.clear();
        // When the open fails, the attempt is still recorded, followed by a message naming where
        // the guide is.
        shell->openSucceeds = false;
        QTest::keyClick(frame.get(), Qt::Key_F1);
        QCOMPARE(shell->calls, (QStringList{opened, "MessageOk: " + NoOpenerMessage(guide)}));
    }

    // The guide ships beside the program in the build tree, where the program finds it.
    void userGuideIsBesideTheProgram() {
        // ORDWYN_WRITER_DIR is the program's folder as given to the test at build time.
        QVERIFY(QFileInfo(QStringLiteral(ORDWYN_WRITER_DIR "/help/index.html")).isFile());
    }

    void rootWorkingDirectoryGetsOneSeparator() {
        // For the root folder the start folder stays "/" rather than getting a second separator.
        QDir::setCurrent(QStringLiteral("/"));
        MakeFrame();
        QCOMPARE(frame->StartFolder(), QStringLiteral("/"));
    }

    void customizeShowsHidesAndResetsToolbars() {
        MakeFrame();
        QToolBar* standard = frame->StandardToolBar();
        shell->onExec = [&](QDialog& dialog) {
            // The dialog must hold exactly one check box, for the standard toolbar; anything else
            // rejects the dialog.
            const auto boxes = dialog.findChildren<QCheckBox*>();
            if (boxes.size() != 1) {
                return int(QDialog::Rejected);
            }
            // Unchecking hides the toolbar at once; Reset All must show it again, and only when
            // both happened is the dialog accepted.
            boxes[0]->setChecked(false);
            const bool hidden = standard->isHidden();
            for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("&Reset All")) {
                    button->click();
                }
            }
            return hidden && !standard->isHidden() ? int(QDialog::Accepted)
                                                   : int(QDialog::Rejected);
        };
        frame->Action(kCmdCustomize)->trigger();
        QCOMPARE(shell->calls, QStringList{"ExecDialog: CCustomizeDialog"});
        QVERIFY(!standard->isHidden());
        // The Customize command itself must sit on the standard toolbar.
        QVERIFY(standard->actions().contains(frame->Action(kCmdCustomize)));
    }

    // Each lock key's name shows while the key is on, the pane is blank while it is off, and
    // all three show greyed while the state cannot be read.
    void lockIndicatorsFollowTheKeys() {
        MakeFrame();
        QStatusBar* bar = frame->statusBar();
        // A disabled label is written with a leading "~", so the greyed state shows in the
        // compared lists.
        const auto texts = [bar] {
            QStringList out;
            for (const char* name : {"CAP", "NUM", "SCRL"}) {
                auto* label = bar->findChild<QLabel*>(QString::fromLatin1(name));
                out << (label->isEnabled() ? label->text() : "~" + label->text());
            }
            return out;
        };
        std::optional<LockKeys> keys = LockKeys{true, false, true};
        // The reader returns keys by reference, so each later assignment changes what the frame
        // reads next.
        frame->SetLockKeyReader([&keys] { return keys; });
        frame->UpdateLockIndicators();
        QCOMPARE(texts(), (QStringList{"CAP", "", "SCRL"}));
        keys = LockKeys{false, true, false};
        QTRY_COMPARE(texts(), (QStringList{"", "NUM", ""}));  // the frame looks again by itself
        keys = std::nullopt;
        // With no state to read, all three labels keep their names but are disabled.
        frame->UpdateLockIndicators();
        QCOMPARE(texts(), (QStringList{"~CAP", "~NUM", "~SCRL"}));
    }

    void statusBarShowsReadyOrThePromptOfTheItem() {
        MakeFrame();
        QStatusBar* bar = frame->statusBar();
        // The Ready pane is hidden while a status message shows and shown again once the message
        // is cleared.
        auto* ready = bar->findChild<QLabel*>(QStringLiteral("ReadyPane"));
        QVERIFY(ready != nullptr);
        QCOMPARE(ready->text(), QStringLiteral("Ready"));
        QVERIFY(ready->isVisible());
        for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
            QVERIFY(bar->findChild<QLabel*>(QString::fromLatin1(indicator)) != nullptr);
        }

        frame->Action(kCmdRemoveFiles)->showStatusText(frame->menuBar());
        // The tip is shown with a leading space, as the text is given.
        QCOMPARE(bar->currentMessage(), QStringLiteral(" Remove selected file(s) from the list"));
        QVERIFY(!ready->isVisible());
        // An empty status tip event clears the message, as leaving the menu item would.
        QStatusTipEvent leave{QString()};
        QApplication::sendEvent(frame.get(), &leave);
        QVERIFY(bar->currentMessage().isEmpty());
        QVERIFY(ready->isVisible());
    }

    // In every look each of the view's buttons draws its text in a colour that reads well on
    // what it is drawn on, lying flat on the view's drawing or raised under the mouse; the
    // frame in each look is kept as a screenshot.
    void everyLookKeepsTheButtonsReadable_data() {
        QTest::addColumn<int>("look");
        // All nine looks, rows named by their ids.
        for (int look = 210; look <= 218; ++look) {
            QTest::addRow("%d", look) << look;
        }
    }
    void everyLookKeepsTheButtonsReadable() {
        QFETCH(int, look);
        MakeFrame();
        frame->showNormal();
        frame->resize(900, 650);
        frame->Action(look)->trigger();
        // Waiting until the view fills the 900 pixel width means the look and resize have been
        // applied before the grab.
        QTRY_COMPARE(frame->View()->size().width(), 900);
        QApplication::processEvents();
        QDir().mkpath(QStringLiteral(ORDWYN_SCREENSHOT_DIR));
        // Each look's screenshot is saved under its id, e.g. main-window-215.png.
        QVERIFY(frame->grab().save(
            QStringLiteral(ORDWYN_SCREENSHOT_DIR "/main-window-%1.png").arg(look)));

        COrdwynForOpenOfficeView* view = frame->View();
        // Page by page: Next, Stop and Back share one place.
        const QList<QList<CViewButton*>> pages = {
            {view->m_btnSelectFiles, view->m_btnRemoveFiles, view->m_btnNext},
            {view->m_btnStop},
            {view->m_btnBack, view->m_btnExit}};
        // Only one page's buttons are shown at a time, since Next, Stop and Back share one place
        // and would overlap in the grab.
        for (const QList<CViewButton*>& page : pages) {
            for (CViewButton* button : view->findChildren<CViewButton*>()) {
                button->setVisible(page.contains(button));
            }
            for (CViewButton* button : page) {
                for (bool hovered : {false, true}) {
                    // The mouse at (5, 5) inside the button makes it hovered; at (400, 300) on the
                    // view it leaves the button.
                    QTest::mouseMove(hovered ? static_cast<QWidget*>(button) : view,
                                     hovered ? QPoint(5, 5) : QPoint(400, 300));
                    // A button lies flat exactly when it is semi-flat and not hovered; hover
                    // changes arrive through events, hence the wait.
                    QTRY_COMPARE(button->isFlat(), button->IsSemiFlat() && !hovered);
                    CheckReadable(*view, *button);
                }
            }
        }
    }

    void lockFileNameAndResults() {
        // The backslash becomes "-", so the name can be a plain file name.
        QCOMPARE(CSingleInstanceLock::FileNameFor("Global\\{AB}"), std::string("Global-{AB}"));
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        auto first = std::make_unique<CSingleInstanceLock>(folder, "Global\\{AB}");
        QCOMPARE(first->Result(), LockResult::Acquired);
        QCOMPARE(first->Path(), folder + "/Global-{AB}");
        // While the first lock lives, a second on the same name is refused; once it is released
        // the name can be taken again.
        QCOMPARE(CSingleInstanceLock(folder, "Global\\{AB}").Result(), LockResult::AlreadyExists);
        first.reset();
        QCOMPARE(CSingleInstanceLock(folder, "Global\\{AB}").Result(), LockResult::Acquired);

        // A name this user cannot open as a plain file (here a link) is another error.
        QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("Global-{CD}")));
        QCOMPARE(CSingleInstanceLock(folder, "Global\\{CD}").Result(), LockResult::OtherError);
        QVERIFY(!QFileInfo::exists(dir.filePath("target")));
    }

    void secondCopyIsRefusedWhileTheFirstRuns() {
        const QString lockPath =
            QStringLiteral("/tmp/") +
            QString::fromStdString(CSingleInstanceLock::FileNameFor(kSingleInstanceName));
        QTemporaryDir config;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The copies run without a display, with their settings in a folder of their own and with
        // leak checks off so they do not add reports at exit.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORDWYN_SHELL_ECHO", "no");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        auto start = [&](QProcess& process) {
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(ORDWYN_WRITER_PATH), QStringList());
            return process.waitForStarted(10000);
        };

        // Another copy already holding the lock would make every later result meaningless, so the
        // test is skipped.
        if (HoldsLock(-1, lockPath)) {
            QSKIP("another copy of the program runs on this machine");
        }

        QProcess first;
        QVERIFY(start(first));
        // The second copy is started only once the first holds the lock, so it surely finds the
        // lock taken.
        QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId(), lockPath), 20000);

        QProcess second;
        QVERIFY(start(second));
        // The refused copy shows its message and ends on its own with a normal exit, while the
        // first keeps running.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(EchoedCalls(second),
                 QStringList{"MessageOk: Another Instance of Ordwyn for Writer is running "});
        QCOMPARE(first.state(), QProcess::Running);

        // Once the first copy has ended, its lock is gone and a third copy can take it.
        first.terminate();
        QVERIFY(first.waitForFinished(20000));

        QProcess third;
        QVERIFY(start(third));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(third.processId(), lockPath), 20000);
        // Half a second longer shows the third copy stays up and shows no message.
        QTest::qWait(500);
        QCOMPARE(third.state(), QProcess::Running);
        QVERIFY(EchoedCalls(third).isEmpty());
        third.terminate();
        QVERIFY(third.waitForFinished(20000));
    }

private:
    // The button's text is drawn in a colour that stands out from what the button shows
    // beside its text: the view's drawing while it lies flat, its own face while raised.
    static void CheckReadable(QWidget& view, const CViewButton& button) {
        // The label tells which button and state failed in the assertion messages.
        const QString name = button.text() + (button.isFlat() ? " (flat)" : " (raised)");
        const QImage shot = view.grab().toImage();
        const QRect r = button.geometry();
        // The pixel 4 pixels in from the button's left edge at mid-height stands for what
        // surrounds the text: the view's drawing when flat, the face when raised.
        const QColor around = shot.pixelColor(r.left() + 4, r.center().y());
        const QColor text = button.TextColour();
        // A sum of channel differences, e.g. (10,10,10) against (40,30,20) gives 30+20+10 = 60.
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        QVERIFY2(ContrastRatio(text, around) >= kReadableContrast,
                 qPrintable(name + ": " + text.name() + " on " + around.name()));
        int textPixels = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                // Pixels closer than 60 to the text colour count as text; the example above, at
                // exactly 60, is not counted.
                textPixels += distance(shot.pixelColor(x, y), text) < 60 ? 1 : 0;
            }
        }
        // Antialiased, a short word has only a few pixels in the full colour.
        QVERIFY2(textPixels >= 5, qPrintable(name + ": " + QString::number(textPixels)));
    }

    void MakeFrame() {
        // The old frame is destroyed before the new one is built, so two frames never exist at
        // once.
        frame.reset();
        frame = std::make_unique<CMainFrame>();
        // ShowAsLeft shows the frame as the stored settings describe; waiting for exposure makes
        // its geometry and grabs valid.
        frame->ShowAsLeft();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }
    void MakeActiveFrame() {
        MakeFrame();
        // Tests that send keys need the frame active for its shortcuts to fire.
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
    }

    std::unique_ptr<FakeShell> shell;
    std::unique_ptr<CMainFrame> frame;
    // Taken when the test object is built, that is the directory the test run started in.
    const QString startDir = QDir::currentPath();
};

int main(int argc, char** argv) {
    // Settings go to a folder of this run's own, before anything reads them.
    QTemporaryDir config;
    // Set before QApplication exists, so every QSettings of the run, the frame's included, uses
    // this folder, which lives until main returns.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    // Tests close and hide frames many times; without this the first close of the last window
    // would end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
