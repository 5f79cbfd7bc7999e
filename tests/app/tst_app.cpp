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

namespace {

// The program's settings, group "Workspace".
class Settings {
public:
    Settings()
        : m_settings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication)) {
        m_settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    }
    QVariant value(const QString& key) const { return m_settings.value(key); }
    void setValue(const QString& key, const QVariant& value) { m_settings.setValue(key, value); }

private:
    QSettings m_settings;
};

QString StyleName() {
    return QApplication::style()->name().toLower();
}

QList<int> CheckedLooks(const CMainFrame& frame) {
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
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return false;
    }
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
    const QString err = QString::fromUtf8(process.readAllStandardError());
    for (const QString& line : err.split(u'\n')) {
        for (const char* kind : {"MessageOk: ", "AskYesNo: ", "ExecDialog: ", "Open: "}) {
            if (line.startsWith(QLatin1String(kind))) {
                calls << line;
            }
        }
    }
    return calls;
}

}  // namespace

class AppTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QSettings(QString::fromLatin1(kSettingsOrganisation),
                  QString::fromLatin1(kSettingsApplication))
            .clear();
        shell = std::make_unique<FakeShell>();
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 30000);
        frame.reset();
        shell.reset();
        QDir::setCurrent(startDir);
    }

    void firstStartIsMaximisedInTheBlueLook() {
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
        QTRY_COMPARE(frame->size(), QSize(700, 500));
        frame->StandardToolBar()->hide();
        frame->Action(kCmdStatusBar)->trigger();
        QVERIFY(frame->statusBar()->isHidden());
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
        Settings().setValue("ApplicationLook", 300);
        MakeFrame();
        QCOMPARE(frame->CurrentLook(), 300);
        QVERIFY(CheckedLooks(*frame).isEmpty());
        QCOMPARE(StyleName(), QStringLiteral("fusion"));
        QCOMPARE(Settings().value("ApplicationLook").toInt(), 300);
    }

    void chosenLookIsMarkedAndStored_data() {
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
        frame->Action(look)->trigger();
        QCOMPARE(CheckedLooks(*frame), QList<int>{look});
        QCOMPARE(StyleName(), style);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 looks::PaletteFor(look).color(QPalette::Window));
        QCOMPARE(Settings().value("ApplicationLook").toInt(), look);
    }

    // The keys do what the accelerator table says, not what the menu labels show.
    void acceleratorsRunTheirCommands_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        QTest::addRow("Ctrl+N selects files")
            << int(Qt::Key_N) << "ChooseFiles: Select file(s) to repair | Writer File(*.odt)";
        QTest::addRow("Ctrl+O removes files")
            << int(Qt::Key_O) << "MessageOk: Please select file to remove";
        QTest::addRow("Ctrl+S repairs")
            << int(Qt::Key_S) << "MessageOk: Please select files using Select files button";
        QTest::addRow("Ctrl+P prints") << int(Qt::Key_P) << "ExecDialog: QPrintDialog";
        QTest::addRow("Ctrl+D is not bound") << int(Qt::Key_D) << "";
        QTest::addRow("Ctrl+R is not bound") << int(Qt::Key_R) << "";
    }
    void acceleratorsRunTheirCommands() {
        QFETCH(int, key);
        QFETCH(QString, expected);
        MakeActiveFrame();
        QCOMPARE(frame->Action(kCmdSelectFiles)->text(), QStringLiteral("&Select Files\tCtrl+O"));
        frame->View()->m_list->setFocus();
        QTest::keyClick(frame->View()->m_list, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(shell->calls, expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    void editingKeysDoNothingInTheWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier);
        QTest::addRow("Ctrl+Insert") << int(Qt::Key_Insert) << int(Qt::ControlModifier);
    }
    void editingKeysDoNothingInTheWindow() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        MakeActiveFrame();
        QPlainTextEdit* log = frame->View()->m_log;
        log->setPlainText(QStringLiteral("Repairing process started"));
        log->show();
        log->setFocus();
        log->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(log, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
        QVERIFY(shell->calls.isEmpty());
    }

    // The File commands follow the view's pages; closing is refused while the run lasts
    // (the completion box is still open) and asked once it is over.
    void fileCommandsAndClosingDuringARun() {
        MakeActiveFrame();
        QTemporaryDir destination;
        shell->fileAnswers = {{"/nonexistent/gone.odt"}};
        shell->folderAnswers = {destination.path()};
        bool enabledDuringRun = true;
        bool closedDuringRun = true;
        shell->onExec = [&](QDialog&) {
            enabledDuringRun = frame->Action(kCmdSelectFiles)->isEnabled() ||
                               frame->Action(kCmdRemoveFiles)->isEnabled() ||
                               frame->Action(kCmdRepair)->isEnabled();
            closedDuringRun = frame->close();
            return int(QDialog::Accepted);
        };
        frame->Action(kCmdSelectFiles)->trigger();
        frame->Action(kCmdRepair)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(g_pBatchThread.load() == nullptr, 30000);
        QVERIFY(!enabledDuringRun);
        QVERIFY(!closedDuringRun);
        QVERIFY(!frame->Action(kCmdSelectFiles)->isEnabled());
        QCOMPARE(shell->Calls("MessageOk"), QStringList{"Please stop current process"});
        QVERIFY(shell->Calls("AskYesNo").isEmpty());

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
        for (QAction* top : frame->menuBar()->actions()) {
            items << top->text() + ">";
            walk(top->menu(), items);
            items << "<";
        }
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
        frame->Action(kCmdVisitHomepage)->trigger();
        QCOMPARE(shell->calls, QStringList{QStringLiteral("Open: ") + kHomePageUrl});
        shell->calls.clear();
        frame->Action(kCmdAppAbout)->trigger();
        QCOMPARE(shell->calls.size(), 1);
        QVERIFY(shell->calls.front().startsWith("ExecDialog: "));
    }

    void confirmedCloseOpensTheHomePage() {
        MakeFrame();
        shell->yesNoAnswers = {true};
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
        QFile(besideProgram).open(QIODevice::WriteOnly);
        QFile(withHelp.filePath("Ordwyn for writer.chm")).open(QIODevice::WriteOnly);

        QDir::setCurrent(elsewhere.path());
        MakeFrame();
        frame->Action(kCmdSoftwareHelp)->trigger();
        QFile::remove(besideProgram);
        QCOMPARE(shell->calls,
                 QStringList{"MessageOk: Ordwyn for writer.chm file not exist, please reinstall "
                             "software "});

        shell->calls.clear();
        QDir::setCurrent(withHelp.path());
        MakeActiveFrame();
        QDir::setCurrent(elsewhere.path());  // read once: a later change does not count
        QTest::keyClick(frame.get(), Qt::Key_F1);
        QCOMPARE(shell->calls,
                 QStringList{
                     QStringLiteral("Open: ") +
                     QUrl::fromLocalFile(withHelp.filePath("Ordwyn for writer.chm")).toString()});
    }

    void rootWorkingDirectoryGetsOneSeparator() {
        QDir::setCurrent(QStringLiteral("/"));
        MakeFrame();
        QCOMPARE(frame->StartFolder(), QStringLiteral("/"));
    }

    void customizeShowsHidesAndResetsToolbars() {
        MakeFrame();
        QToolBar* standard = frame->StandardToolBar();
        shell->onExec = [&](QDialog& dialog) {
            const auto boxes = dialog.findChildren<QCheckBox*>();
            if (boxes.size() != 1) {
                return int(QDialog::Rejected);
            }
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
        QVERIFY(standard->actions().contains(frame->Action(kCmdCustomize)));
    }

    // Each lock key's name shows while the key is on, the pane is blank while it is off, and
    // all three show greyed while the state cannot be read.
    void lockIndicatorsFollowTheKeys() {
        MakeFrame();
        QStatusBar* bar = frame->statusBar();
        const auto texts = [bar] {
            QStringList out;
            for (const char* name : {"CAP", "NUM", "SCRL"}) {
                auto* label = bar->findChild<QLabel*>(QString::fromLatin1(name));
                out << (label->isEnabled() ? label->text() : "~" + label->text());
            }
            return out;
        };
        std::optional<LockKeys> keys = LockKeys{true, false, true};
        frame->SetLockKeyReader([&keys] { return keys; });
        frame->UpdateLockIndicators();
        QCOMPARE(texts(), (QStringList{"CAP", "", "SCRL"}));
        keys = LockKeys{false, true, false};
        QTRY_COMPARE(texts(), (QStringList{"", "NUM", ""}));  // the frame looks again by itself
        keys = std::nullopt;
        frame->UpdateLockIndicators();
        QCOMPARE(texts(), (QStringList{"~CAP", "~NUM", "~SCRL"}));
    }

    void statusBarShowsReadyOrThePromptOfTheItem() {
        MakeFrame();
        QStatusBar* bar = frame->statusBar();
        auto* ready = bar->findChild<QLabel*>(QStringLiteral("ReadyPane"));
        QVERIFY(ready != nullptr);
        QCOMPARE(ready->text(), QStringLiteral("Ready"));
        QVERIFY(ready->isVisible());
        for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
            QVERIFY(bar->findChild<QLabel*>(QString::fromLatin1(indicator)) != nullptr);
        }

        frame->Action(kCmdRemoveFiles)->showStatusText(frame->menuBar());
        QCOMPARE(bar->currentMessage(), QStringLiteral(" Remove selected file(s) from the list"));
        QVERIFY(!ready->isVisible());
        QStatusTipEvent leave{QString()};
        QApplication::sendEvent(frame.get(), &leave);
        QVERIFY(bar->currentMessage().isEmpty());
        QVERIFY(ready->isVisible());
    }

    void screenshotsOfTwoLooks() {
        MakeFrame();
        frame->showNormal();
        frame->resize(900, 650);
        QDir().mkpath(QStringLiteral(ORDWYN_SCREENSHOT_DIR));
        for (int look : {215, 210}) {
            frame->Action(look)->trigger();
            QApplication::processEvents();
            QVERIFY(frame->grab().save(
                QStringLiteral(ORDWYN_SCREENSHOT_DIR "/main-window-%1.png").arg(look)));
        }
    }

    void lockFileNameAndResults() {
        QCOMPARE(CSingleInstanceLock::FileNameFor("Global\\{AB}"), std::string("Global-{AB}"));
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        auto first = std::make_unique<CSingleInstanceLock>(folder, "Global\\{AB}");
        QCOMPARE(first->Result(), LockResult::Acquired);
        QCOMPARE(first->Path(), folder + "/Global-{AB}");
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
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORDWYN_SHELL_ECHO", "no");
        env.insert("XDG_CONFIG_HOME", config.path());
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        auto start = [&](QProcess& process) {
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(ORDWYN_WRITER_PATH), QStringList());
            return process.waitForStarted(10000);
        };

        if (HoldsLock(-1, lockPath)) {
            QSKIP("another copy of the program runs on this machine");
        }

        QProcess first;
        QVERIFY(start(first));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId(), lockPath), 20000);

        QProcess second;
        QVERIFY(start(second));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(EchoedCalls(second),
                 QStringList{"MessageOk: Another Instance of Ordwyn for Writer is running "});
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        QVERIFY(first.waitForFinished(20000));

        QProcess third;
        QVERIFY(start(third));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(third.processId(), lockPath), 20000);
        QTest::qWait(500);
        QCOMPARE(third.state(), QProcess::Running);
        QVERIFY(EchoedCalls(third).isEmpty());
        third.terminate();
        QVERIFY(third.waitForFinished(20000));
    }

private:
    void MakeFrame() {
        frame.reset();
        frame = std::make_unique<CMainFrame>();
        frame->ShowAsLeft();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }
    void MakeActiveFrame() {
        MakeFrame();
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
    }

    std::unique_ptr<FakeShell> shell;
    std::unique_ptr<CMainFrame> frame;
    const QString startDir = QDir::currentPath();
};

int main(int argc, char** argv) {
    // Settings go to a folder of this run's own, before anything reads them.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
