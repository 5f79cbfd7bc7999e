// The main window: menu bar, the "Standard" toolbar, the status bar and, as its client
// area, the repair view. It keeps the application look and the window state in the
// settings, carries the help and home-page commands, and decides whether the program may
// close.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <array>

#include "app/lock_keys.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QToolBar;
class COrdwynForOpenOfficeView;

// Command ids of the frame.
enum FrameCommandId : int {
    kCmdAppExit = 57665,
    kCmdAppAbout = 57664,
    kCmdCustomize = 126,
    kCmdToolbarsPlaceholder = 59392,
    kCmdStatusBar = 59393,
    kCmdSoftwareHelp = 32771,
    kCmdVisitHomepage = 32772,
};

inline constexpr char kFrameCaption[] = "Ordwyn for Writer - Ver 8.12.01";
inline constexpr char kSettingsOrganisation[] = "Ordwyn For Writer1";
inline constexpr char kSettingsApplication[] = "Ordwyn For Writer";
inline constexpr char kSettingsGroup[] = "Workspace";
inline constexpr char kSettingsLookKey[] = "ApplicationLook";
inline constexpr char kHelpFileName[] = "Ordwyn for writer.chm";
inline constexpr char kMsgHelpMissing[] =
    "Ordwyn for writer.chm file not exist, please reinstall software ";
inline constexpr char kMsgStopFirst[] = "Please stop current process";
inline constexpr char kMsgAskClose[] = "Do you want to close the software ?";

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Shows the window as it was left at the last close, or maximised at the first start.
    void ShowAsLeft();

    COrdwynForOpenOfficeView* View() const { return m_view; }
    // The action of a command id; nullptr for an unknown id.
    QAction* Action(int id) const { return m_actions.value(id); }
    QToolBar* StandardToolBar() const { return m_wndToolBar; }
    int CurrentLook() const { return m_nAppLook; }
    const QString& StartFolder() const { return m_strStartFolder; }
    // Where the user guide is looked for when the start folder holds no help file, in order:
    // beside the program (the build tree) and in the installed data.
    QStringList m_helpGuidePaths;

    // Commands.
    void OnApplicationLook(int id);
    void OnHelp();
    void OnVisitHomepage();
    void OnAppAbout();
    void OnCustomize();
    // Shows every toolbar again in its first place.
    void ResetToolBars();
    // The status bar's CAP, NUM and SCRL: each name shows while its key is on and the pane
    // is blank while it is off; all three names show greyed where the state cannot be read.
    // Kept up to date a few times a second.
    void UpdateLockIndicators();
    void SetLockKeyReader(LockKeyReader reader) { m_lockKeys = std::move(reader); }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateView();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateAccelerators();
    void ReadStartFolder();
    void SaveWindowState();
    void UpdateFileCommands(bool enabled);
    QAction* AddCommand(int id, const QString& text, const QString& prompt, const QString& tooltip);

    int m_nAppLook = 0;
    QString m_strStartFolder;
    COrdwynForOpenOfficeView* m_view = nullptr;
    QMenu* m_toolbarsMenu = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QActionGroup* m_lookGroup = nullptr;
    QHash<int, QAction*> m_actions;
    QByteArray m_initialState;
    std::array<QLabel*, 3> m_indicators{};
    LockKeyReader m_lockKeys = ReadLockKeysFromSystem;
};
