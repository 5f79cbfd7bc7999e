// The main view of the desktop program: a small wizard on one surface. On the list page the
// user collects damaged documents (Select Files, Remove Files) and presses Next; Next asks
// for a destination folder and starts the batch run, which turns the view into the running
// page and, when it ends, into the finished page. Back returns to the list, Exit closes the
// program through the main window.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>

#include "ui/batch_thread.h"

class QPainter;
class QPushButton;
class QTreeWidget;
class CProgressLog;
class CRichEditCtrlGS;

// Control ids of the view's children, kept as the "controlId" property of each control.
enum ViewControlId : int {
    kIdGuidePane = 300,
    kIdProgressLog = 100,
    kIdFileList = 100,
    kIdNext = 59394,
    kIdSelectFiles = 59395,
    kIdRemoveFiles = 59396,
    kIdBack = 59397,
    kIdStop = 59398,
    kIdExit = 59399,
};

// Commands that the view carries out for the main frame's menus, toolbar and keys.
enum ViewCommandId : int {
    kCmdSelectFiles = 57600,
    kCmdRemoveFiles = 57601,
    kCmdRepair = 57603,
    kCmdPrint = 57607,
};

// Messages of the view.
inline constexpr char kMsgAlreadyListed[] = " already exist in the list";
inline constexpr char kMsgNetworkWarning[] =
    "You are selecting the file from network. \r\nIt's advisable to copy the file to local "
    "computer for better saving results ";
inline constexpr char kMsgSelectToRemove[] = "Please select file to remove";
inline constexpr char kMsgSelectFirst[] = "Please select files using Select files button";
inline constexpr char kMsgBadDestination[] = "Please appropriate path for saving repaired file(s)";
inline constexpr char kSelectFilesTitle[] = "Select file(s) to repair";
inline constexpr char kSelectFilesFilter[] = "Writer File(*.odt)";
inline constexpr char kDestinationTitle[] = "Select location to save repaired file(s)";

// The intro text of the guide pane.
extern const QString kGuideIntroText;

class COrdwynForOpenOfficeView : public QWidget {
    Q_OBJECT

public:
    explicit COrdwynForOpenOfficeView(QWidget* parent = nullptr);
    ~COrdwynForOpenOfficeView() override;

    // Button and menu commands.
    void OnSelectFiles();
    void OnRemoveFiles();
    void OnNext();
    void OnBack();
    void OnStop();
    void OnExit();
    // Prints the view's own drawing (banner and background) after the print dialog.
    void OnFilePrint();

    // The run-state query: true while a batch run is active.
    bool IsRunActive() const;
    // The three File commands are available exactly while the file list is shown.
    bool FileCommandsEnabled() const;

    void ShowIntroText();
    // The destination folder chosen by the user, or an empty string.
    QString ChooseDestination();

    // Paints the banner and background for a surface of the given size.
    void Draw(QPainter& painter, const QSize& size) const;

    // How paths are classified (platform/volume.h); tests replace these.
    std::function<bool(const QString&)> m_isNetworkPath = IsOnNetworkShare;
    std::function<bool(const QString&)> m_isOpticalDisc = IsOnOpticalDisc;

    QTreeWidget* m_list = nullptr;
    CProgressLog* m_log = nullptr;
    QString m_strDestination;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnBack = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnExit = nullptr;
    QPushButton* m_btnSelectFiles = nullptr;
    QPushButton* m_btnRemoveFiles = nullptr;
    std::atomic<bool> m_bAbort{false};
    CRichEditCtrlGS* m_guide = nullptr;

signals:
    // The file list was shown or hidden: the File commands change availability.
    void fileCommandsEnabledChanged(bool enabled);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool IsOnNetworkShare(const QString& path);
    static bool IsOnOpticalDisc(const QString& path);

    void CreateControls();
    void LayOut(int cx, int cy);
    CBatchViewParts Parts();
    QIcon SmallIconFor(const QString& path) const;
};
