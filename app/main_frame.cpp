/*
 * Builds the main window around the repair view. Each command gets one QAction, kept in a hash by
 * id and shared by the menus, the toolbar and the key bindings. The constructor's order matters:
 * the view exists before the actions connect to it, m_nAppLook is read before the look items take
 * their marks from it, and the toolbar is added before saveState records the first layout, which
 * ResetToolBars returns to. An event filter on the whole application swallows editing keys that
 * have no command and keeps command keys from the focused control. The look, geometry, toolbar
 * state and status-bar visibility live in QSettings, and closing is refused while a run is active.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "app/customize_dialog.h"
#include "app/looks.h"
#include "res/ordwyn_resources.h"
#include "ui/ordwyn_view.h"
#include "widgets/about_dlg.h"
#include "widgets/shell_services.h"

namespace {

// Every message, question, dialog and URL opening goes through the installed shell services, so an
// installed echo implementation answers them instead of a person.
IShellServices& Shell() {
    return IShellServices::Get();
}

// Each call gives a fresh QSettings. It is returned as a prvalue, which C++17 elides, since
// QSettings cannot be copied.
QSettings OpenSettings() {
    return QSettings(QString::fromLatin1(kSettingsOrganisation),
                     QString::fromLatin1(kSettingsApplication));
}

// Keys inside kSettingsGroup, written by SaveWindowState and read back by ShowAsLeft.
constexpr char kGeometryKey[] = "WindowGeometry";
constexpr char kStateKey[] = "WindowState";
constexpr char kStatusBarKey[] = "StatusBar";
// The lock-key indicators of the status bar, in the order of m_indicators.
constexpr const char* kIndicatorNames[] = {"CAP", "NUM", "SCRL"};

// The id is both the command id of the menu item and the look id handed to OnApplicationLook.
struct LookItem {
    int id;
    const char* label;
};
// These five items sit directly under Application Look; the four in kLooks2007 go into its
// submenu.
constexpr LookItem kLooksBefore2007[] = {
    {looks::kWindows2000, "Windows &2000"},      {looks::kOfficeXP, "Office &XP"},
    {looks::kWindowsXP, "&Windows XP"},          {looks::kOffice2003, "Office 200&3"},
    {looks::kVS2005, "Visual Studio.NET 200&5"},
};
constexpr LookItem kLooks2007[] = {
    {looks::kOffice2007Blue, "&Blue Style"},
    {looks::kOffice2007Black, "B&lack Style"},
    {looks::kOffice2007Silver, "&Silver Style"},
    {looks::kOffice2007Aqua, "&Aqua Style"},
};

// Keys of the accelerator table that belong to editing commands the program does not
// have: they are swallowed anywhere in the window. Copy is the exception: a read-only text
// (the progress log, the guide pane) copies its selection, as its context menu says.
bool IsDeadEditingKey(const QKeyCombination& key, const QWidget* target) {
    static const QKeyCombination kCopy[] = {
        QKeyCombination(Qt::ControlModifier, Qt::Key_C),
        QKeyCombination(Qt::ControlModifier, Qt::Key_Insert),
    };
    // Matches are exact, modifiers included: Ctrl+Z is dropped, but Ctrl+Shift+Z is not in this
    // list.
    static const QKeyCombination kDead[] = {
        QKeyCombination(Qt::ControlModifier, Qt::Key_Z),
        QKeyCombination(Qt::AltModifier, Qt::Key_Backspace),
        QKeyCombination(Qt::ControlModifier, Qt::Key_X),
        QKeyCombination(Qt::ShiftModifier, Qt::Key_Delete),
        QKeyCombination(Qt::ControlModifier, Qt::Key_V),
        QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert),
        QKeyCombination(Qt::NoModifier, Qt::Key_F6),
        QKeyCombination(Qt::ShiftModifier, Qt::Key_F6),
    };
    // For a copy key, the result is true (swallow) unless the target is a QPlainTextEdit or a
    // QTextEdit. For example, Ctrl+C on the file list is dropped, while in the log it copies.
    for (const auto& copy : kCopy) {
        if (copy == key) {
            return qobject_cast<const QPlainTextEdit*>(target) == nullptr &&
                   qobject_cast<const QTextEdit*>(target) == nullptr;
        }
    }
    for (const auto& dead : kDead) {
        if (dead == key) {
            return true;
        }
    }
    return false;
}

// The keys of the File commands and of printing. Each command's first key is the one its
// menu label shows; the ones after it are the older keys of the same command.
struct CommandKeys {
    int command;
    QList<QKeySequence> keys;
};
const QList<CommandKeys>& CommandKeyTable() {
    // Built once, on first use. kCmdPrint has no menu or toolbar entry; its key works only because
    // CreateAccelerators adds its action to the window.
    static const QList<CommandKeys> table = {
        {kCmdSelectFiles, {QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {kCmdRemoveFiles, {QKeySequence(Qt::CTRL | Qt::Key_D), QKeySequence(Qt::Key_Delete)}},
        {kCmdRepair, {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {kCmdPrint, {QKeySequence(Qt::CTRL | Qt::Key_P)}},
    };
    return table;
}

// Keys bound to commands; the frame takes them before the focused control can claim them.
bool IsCommandKey(const QKeyCombination& key) {
    for (const CommandKeys& entry : CommandKeyTable()) {
        // QKeySequence(key) is a one-chord sequence, so it matches the table's entries, all of
        // which are single chords.
        if (entry.keys.contains(QKeySequence(key))) {
            return true;
        }
    }
    return false;
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QString::fromLatin1(kFrameCaption));
    setWindowIcon(OrdwynIcon(res::kIdAppIcon));
    {
        // The block closes the QSettings before the rest of the window is built.
        QSettings settings = OpenSettings();
        settings.beginGroup(QString::fromLatin1(kSettingsGroup));
        // Any stored integer is taken. One outside 210 to 218 still reaches ApplyLook, which falls
        // back to the kOffice2007 colours, and no look item is marked.
        m_nAppLook =
            settings.value(QString::fromLatin1(kSettingsLookKey), looks::kDefaultLook).toInt();
    }

    CreateView();
    // This runs before CreateActions, so m_lookGroup is still null and OnApplicationLook skips
    // marking items; addLook marks them instead. It also writes the look just read back to the
    // settings.
    OnApplicationLook(m_nAppLook);
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreateAccelerators();
    ReadStartFolder();
    const QString programFolder = QCoreApplication::applicationDirPath() + u'/';
    // OnHelp tries these in order: the help folder beside the executable, then the path that
    // ORDWYN_HELP_FROM_BIN gives relative to it.
    m_helpGuidePaths = {programFolder + QStringLiteral("help/index.html"),
                        programFolder + QStringLiteral(ORDWYN_HELP_FROM_BIN "/index.html")};
    // Taken after the toolbar is added and before ShowAsLeft restores any stored state, so it
    // holds the layout of a first start.
    m_initialState = saveState();
}

CMainFrame::~CMainFrame() {
    // The filter was installed on qApp in CreateAccelerators; removing it keeps the application
    // from calling a frame that is being destroyed.
    qApp->removeEventFilter(this);
}

void CMainFrame::CreateView() {
    m_view = new COrdwynForOpenOfficeView(this);
    setCentralWidget(m_view);
    connect(m_view, &COrdwynForOpenOfficeView::fileCommandsEnabledChanged, this,
            &CMainFrame::UpdateFileCommands);
}

QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& prompt,
                                const QString& tooltip) {
    // The id goes both into the action's data, which OnApplicationLook reads to mark looks, and
    // into m_actions, which Action looks up. An empty prompt or tooltip is left unset, so Qt's
    // defaults apply; the tooltip then defaults to the text without its mnemonic.
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!prompt.isEmpty()) {
        action->setStatusTip(prompt);
    }
    if (!tooltip.isEmpty()) {
        action->setToolTip(tooltip);
    }
    m_actions.insert(id, action);
    return action;
}

void CMainFrame::CreateActions() {
    // The shortcut shown in a label (after the tab) is text; the keys bound to the commands
    // (CreateAccelerators) include it.
    QAction* select =
        AddCommand(kCmdSelectFiles, QStringLiteral("&Select Files\tCtrl+O"),
                   QStringLiteral("Select file(s) to repair"), QStringLiteral("Select file(s)"));
    select->setIcon(OrdwynIcon(res::kIdToolSelectFiles));
    connect(select, &QAction::triggered, m_view, &COrdwynForOpenOfficeView::OnSelectFiles);

    QAction* remove = AddCommand(kCmdRemoveFiles, QStringLiteral("Rem&ove Files\tCtrl+D"),
                                 QStringLiteral(" Remove selected file(s) from the list"),
                                 QStringLiteral("Remove File(s)"));
    remove->setIcon(OrdwynIcon(res::kIdToolRemoveFiles));
    connect(remove, &QAction::triggered, m_view, &COrdwynForOpenOfficeView::OnRemoveFiles);

    QAction* repair =
        AddCommand(kCmdRepair, QStringLiteral("&Repair\tCtrl+R"),
                   QStringLiteral("Repair selected file(s)"), QStringLiteral("Repair files"));
    repair->setIcon(OrdwynIcon(res::kIdToolRepair));
    connect(repair, &QAction::triggered, m_view, &COrdwynForOpenOfficeView::OnNext);

    QAction* exit = AddCommand(kCmdAppExit, QStringLiteral("E&xit"),
                               QStringLiteral("Quit the application; prompts to save documents"),
                               QStringLiteral("Exit"));
    // close() passes through closeEvent, so Exit asks the same question and honours the same
    // refusal as the window's close button.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QAction* print = AddCommand(kCmdPrint, QStringLiteral("&Print..."), {}, {});
    connect(print, &QAction::triggered, m_view, &COrdwynForOpenOfficeView::OnFilePrint);

    QAction* customize = AddCommand(kCmdCustomize, QStringLiteral("Customize..."), {}, {});
    customize->setIconText(QStringLiteral("Customize..."));  // kept whole on the toolbar
    connect(customize, &QAction::triggered, this, &CMainFrame::OnCustomize);

    QAction* statusBarToggle = AddCommand(kCmdStatusBar, QStringLiteral("&Status Bar"),
                                          QStringLiteral("Show or hide the status bar"),
                                          QStringLiteral("Toggle Status Bar"));
    statusBarToggle->setCheckable(true);
    // Shown at first; ShowAsLeft later matches the mark to the restored status bar.
    statusBarToggle->setChecked(true);
    connect(statusBarToggle, &QAction::toggled, this,
            [this](bool shown) { statusBar()->setVisible(shown); });

    QAction* help = AddCommand(kCmdSoftwareHelp, QStringLiteral("Software Help"),
                               QStringLiteral("Display Software help"), {});
    connect(help, &QAction::triggered, this, &CMainFrame::OnHelp);

    QAction* homepage =
        AddCommand(kCmdVisitHomepage, QStringLiteral("Visit Software Homepage"), {}, {});
    connect(homepage, &QAction::triggered, this, &CMainFrame::OnVisitHomepage);

    QAction* about = AddCommand(kCmdAppAbout, QStringLiteral("&About Ordwyn For Writer..."),
                                QStringLiteral(" View Program information: version, support "
                                               "details, and copyright"),
                                QStringLiteral("About"));
    about->setIcon(OrdwynIcon(res::kIdToolAbout));
    connect(about, &QAction::triggered, this, &CMainFrame::OnAppAbout);

    m_lookGroup = new QActionGroup(this);
    // A stored look outside the nine leaves every item unmarked.
    m_lookGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto addLook = [this](const LookItem& item) {
        QAction* look = AddCommand(item.id, QString::fromLatin1(item.label), {}, {});
        look->setCheckable(true);
        // m_nAppLook already holds the stored look, so the matching item starts marked.
        look->setChecked(item.id == m_nAppLook);
        m_lookGroup->addAction(look);
        // This uses triggered, not toggled, so only a user's pick applies a look. Clicking the
        // marked item unchecks it under ExclusiveOptional, but OnApplicationLook then checks it
        // again.
        connect(look, &QAction::triggered, this, [this, id = item.id] { OnApplicationLook(id); });
    };
    for (const LookItem& item : kLooksBefore2007) {
        addLook(item);
    }
    for (const LookItem& item : kLooks2007) {
        addLook(item);
    }

    // The actions only exist now, so the view's current state is applied once by hand; later
    // changes arrive through the signal connected in CreateView.
    UpdateFileCommands(m_view->FileCommandsEnabled());
}

void CMainFrame::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    // Menus, toolbar and keys share these QAction objects, so enabling or checking one shows
    // everywhere at once.
    file->addAction(Action(kCmdSelectFiles));
    file->addAction(Action(kCmdRemoveFiles));
    file->addAction(Action(kCmdRepair));
    file->addSeparator();
    file->addAction(Action(kCmdAppExit));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    m_toolbarsMenu = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
    // The list of toolbars is made afresh each time the menu opens.
    connect(m_toolbarsMenu, &QMenu::aboutToShow, this, [this] {
        // The entries removed here belong to the toolbars and to the frame, not to the menu, so
        // clearing does not delete them.
        m_toolbarsMenu->clear();
        for (QToolBar* toolbar : findChildren<QToolBar*>()) {
            m_toolbarsMenu->addAction(toolbar->toggleViewAction());
        }
        m_toolbarsMenu->addAction(Action(kCmdCustomize));
    });
    view->addAction(Action(kCmdStatusBar));
    QMenu* look = view->addMenu(QStringLiteral("&Application Look"));
    for (const LookItem& item : kLooksBefore2007) {
        look->addAction(Action(item.id));
    }
    QMenu* office2007 = look->addMenu(QStringLiteral("Office 200&7"));
    for (const LookItem& item : kLooks2007) {
        office2007->addAction(Action(item.id));
    }

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(Action(kCmdSoftwareHelp));
    help->addAction(Action(kCmdVisitHomepage));
    help->addAction(Action(kCmdAppAbout));
}

void CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(QStringLiteral("Standard"), this);
    // saveState and restoreState find a toolbar by its object name, so this name ties the toolbar
    // to the stored state.
    m_wndToolBar->setObjectName(QStringLiteral("Standard"));
    m_wndToolBar->setIconSize(QSize(16, 16));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_wndToolBar->addAction(Action(kCmdSelectFiles));
    m_wndToolBar->addAction(Action(kCmdRemoveFiles));
    m_wndToolBar->addAction(Action(kCmdRepair));
    m_wndToolBar->addSeparator();
    m_wndToolBar->addAction(Action(kCmdAppAbout));
    m_wndToolBar->addAction(Action(kCmdCustomize));
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    // The idle text; a menu item's prompt covers it while the item is under the mouse.
    auto* ready = new QLabel(QStringLiteral("Ready"), bar);
    ready->setObjectName(QStringLiteral("ReadyPane"));
    // The stretch gives the free width to the Ready pane and pushes the permanent indicators to
    // the right edge.
    bar->addWidget(ready, 1);
    for (std::size_t i = 0; i < m_indicators.size(); ++i) {
        auto* indicator = new QLabel(QString::fromLatin1(kIndicatorNames[i]), bar);
        indicator->setObjectName(QString::fromLatin1(kIndicatorNames[i]));
        indicator->setAlignment(Qt::AlignCenter);
        // Every pane is as wide as the widest name plus a margin, so blanking a name does not
        // resize the bar.
        indicator->setMinimumWidth(
            indicator->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
        // Greyed until the first read just below.
        indicator->setEnabled(false);
        bar->addPermanentWidget(indicator);
        m_indicators[i] = indicator;
    }
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CMainFrame::UpdateLockIndicators);
    // Polled four times a second; the call after it fills the panes at once, without waiting for
    // the first tick.
    timer->start(250);
    UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators() {
    // An empty reader counts the same as one that cannot tell: all three names show greyed.
    const std::optional<LockKeys> keys = m_lockKeys ? m_lockKeys() : std::nullopt;
    for (std::size_t i = 0; i < m_indicators.size(); ++i) {
        QLabel* indicator = m_indicators[i];
        const QString name = QString::fromLatin1(kIndicatorNames[i]);
        if (!keys) {
            indicator->setEnabled(false);
            indicator->setText(name);
            continue;
        }
        // The index follows kIndicatorNames: 0 is CAP, 1 is NUM, and any other is SCRL.
        const bool on = i == 0 ? keys->caps : i == 1 ? keys->num : keys->scroll;
        indicator->setEnabled(true);
        // For example, Caps on and Num off gives CAP in the first pane and a blank second pane,
        // both enabled.
        indicator->setText(on ? name : QString());
    }
}

void CMainFrame::CreateAccelerators() {
    for (const CommandKeys& entry : CommandKeyTable()) {
        // This binds every key in the entry, so Ctrl+N also selects files even though the label
        // shows Ctrl+O.
        Action(entry.command)->setShortcuts(entry.keys);
    }
    // A shortcut works only for an action added to a shown widget, and Print is in no menu or
    // toolbar.
    addAction(Action(kCmdPrint));

    // F1 and the other help requests run the help command.
    auto* f1 = new QAction(this);
    f1->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 applies only while this window is active, not inside its dialogs.
    f1->setShortcutContext(Qt::WindowShortcut);
    connect(f1, &QAction::triggered, this, &CMainFrame::OnHelp);
    addAction(f1);

    // The filter sees the key events of every widget before they are delivered; eventFilter
    // narrows this to this window.
    qApp->installEventFilter(this);
}

void CMainFrame::ReadStartFolder() {
    // Read once: a later change of the working directory does not move the help file.
    m_strStartFolder = QDir::currentPath();
    // The trailing slash lets OnHelp append kHelpFileName directly. A root path already ends in
    // one, so it gets no second slash.
    if (!m_strStartFolder.endsWith(u'/')) {
        m_strStartFolder += u'/';
    }
}

void CMainFrame::UpdateFileCommands(bool enabled) {
    for (int id : {kCmdSelectFiles, kCmdRemoveFiles, kCmdRepair}) {
        if (QAction* action = Action(id)) {
            action->setEnabled(enabled);
        }
    }
}

void CMainFrame::OnApplicationLook(int id) {
    // The wait cursor covers the style change and the palette change, and is restored at the end.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_nAppLook = id;
    looks::ApplyLook(id);
    if (m_lookGroup != nullptr) {
        for (QAction* look : m_lookGroup->actions()) {
            // For an id outside the nine, every item ends unmarked.
            look->setChecked(look->data().toInt() == id);
        }
    }
    update();
    QSettings settings = OpenSettings();
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    // The look is stored at each change, so it is read back at the next start.
    settings.setValue(QString::fromLatin1(kSettingsLookKey), id);
    QApplication::restoreOverrideCursor();
}

// A help file in the start folder comes first, as it always has; otherwise the user guide
// that ships with the program, opened in the browser; the message only when neither is
// there.
void CMainFrame::OnHelp() {
    const QString path = m_strStartFolder + QString::fromLatin1(kHelpFileName);
    if (QFileInfo::exists(path)) {
        Shell().Open(QUrl::fromLocalFile(path));
        return;
    }
    for (const QString& guide : m_helpGuidePaths) {
        if (QFileInfo(guide).isFile()) {
            // Only the first guide that is a regular file is opened, by its absolute path.
            OpenOrExplain(this, QFileInfo(guide).absoluteFilePath());
            return;
        }
    }
    Shell().MessageOk(this, QString::fromLatin1(kMsgHelpMissing));
}

void CMainFrame::OnVisitHomepage() {
    Shell().Open(QUrl(QString::fromLatin1(kHomePageUrl)));
}

void CMainFrame::OnAppAbout() {
    CAboutDlg about(this);
    Shell().ExecDialog(about);
}

void CMainFrame::OnCustomize() {
    // The dialog lives on the stack for the modal run, so the callback capturing this cannot
    // outlive the frame. Under the echo services it returns Rejected without being shown.
    CCustomizeDialog dialog(this, [this] { ResetToolBars(); });
    Shell().ExecDialog(dialog);
}

void CMainFrame::ResetToolBars() {
    // restoreState puts back the layout recorded at construction; the loop then shows each
    // toolbar, whatever state was recorded for it.
    restoreState(m_initialState);
    for (QToolBar* toolbar : findChildren<QToolBar*>()) {
        toolbar->show();
    }
}

void CMainFrame::ShowAsLeft() {
    QSettings settings = OpenSettings();
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    // Both arrays are empty at a first start.
    const QByteArray state = settings.value(QString::fromLatin1(kStateKey)).toByteArray();
    const QByteArray geometry = settings.value(QString::fromLatin1(kGeometryKey)).toByteArray();
    if (!state.isEmpty()) {
        restoreState(state);
    }
    // The window state covers the toolbars; the status bar is kept beside it.
    if (!settings.value(QString::fromLatin1(kStatusBarKey), true).toBool()) {
        statusBar()->hide();
    }
    Action(kCmdStatusBar)->setChecked(!statusBar()->isHidden());
    // restoreGeometry returns false on data it cannot use, and that case falls back to maximised,
    // as at a first start.
    if (!geometry.isEmpty() && restoreGeometry(geometry)) {
        show();
    } else {
        showMaximized();
    }
}

void CMainFrame::SaveWindowState() {
    QSettings settings = OpenSettings();
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    settings.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
    settings.setValue(QString::fromLatin1(kStateKey), saveState());
    // Kept beside saveState, which does not cover the status bar.
    settings.setValue(QString::fromLatin1(kStatusBarKey), !statusBar()->isHidden());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A running repair blocks closing without a question being asked.
    if (m_view != nullptr && m_view->IsRunActive()) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgStopFirst));
        event->ignore();
        return;
    }
    if (!Shell().AskYesNo(this, QString::fromLatin1(kMsgAskClose))) {
        event->ignore();
        return;
    }
    // The home page opens on each accepted close, before the state is saved.
    Shell().Open(QUrl(QString::fromLatin1(kHomePageUrl)));
    SaveWindowState();
    event->accept();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride &&
        type != QEvent::KeyRelease) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Dialogs and other top-level windows are their own window(), so their keys pass untouched.
    if (widget == nullptr || widget->window() != this) {
        return QMainWindow::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keypad and other modifier bits are masked off, so Ctrl with the keypad Insert still counts
    // as Ctrl+Insert.
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
    const QKeyCombination combination(mods, Qt::Key(key->key()));
    if (IsDeadEditingKey(combination, widget)) {
        return true;
    }
    // Left unclaimed, the key goes to the window's shortcuts: the accelerator table.
    if (type == QEvent::ShortcutOverride && IsCommandKey(combination)) {
        // For example, Delete in a text field would otherwise be taken by that field; here it runs
        // Remove Files.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
