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
#include "widgets/view_button.h"

class QComboBox;
class QMenu;
class QPainter;
class QProgressBar;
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
    // The finished page's way to the results.
    kIdResults = 59400,
    kIdOpenResult = 59401,
    kIdShowInFolder = 59402,
    // The running page's progress bar.
    kIdProgress = 59403,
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
    // Lists documents given otherwise than by the chooser (dropped on the list, named on the
    // command line): each .odt file, and each .odt file found in a folder and the folders
    // below it. New rows go to the top in the order given; a path already listed keeps its
    // row. The rows of the paths given are selected. Returns the number of documents found.
    int AddFiles(const QStringList& paths);
    // The list's context menu (Remove, Clear List, Open Containing Folder, Select Files),
    // for the row at pos.
    QMenu* CreateListMenu(const QPoint& pos);

    // The finished page: the chosen result opened with the desktop's program for it, or its
    // folder opened.
    void OnOpenResult();
    void OnShowResultInFolder();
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

    // The smallest size at which the layout leaves every control whole on every page: the
    // banner, the guide texts without a line cut off, the buttons' texts, the finished
    // page's row of results, and a log of a few lines. The main window goes no smaller.
    QSize minimumSizeHint() const override;

    // How paths are classified (platform/volume.h); tests replace these.
    std::function<bool(const QString&)> m_isNetworkPath = IsOnNetworkShare;
    std::function<bool(const QString&)> m_isOpticalDisc = IsOnOpticalDisc;

    QTreeWidget* m_list = nullptr;
    CProgressLog* m_log = nullptr;
    QString m_strDestination;
    CViewButton* m_btnNext = nullptr;
    CViewButton* m_btnBack = nullptr;
    CViewButton* m_btnStop = nullptr;
    CViewButton* m_btnExit = nullptr;
    CViewButton* m_btnSelectFiles = nullptr;
    CViewButton* m_btnRemoveFiles = nullptr;
    std::atomic<bool> m_bAbort{false};
    CRichEditCtrlGS* m_guide = nullptr;
    // What became of each document of the last run, on the finished page, with the way to
    // the chosen one's repaired copy.
    QComboBox* m_results = nullptr;
    CViewButton* m_btnOpenResult = nullptr;
    CViewButton* m_btnShowInFolder = nullptr;
    // The running page's progress: documents done of those listed, and how far the one
    // under way has come.
    QProgressBar* m_progress = nullptr;

signals:
    // The file list was shown or hidden: the File commands change availability.
    void fileCommandsEnabledChanged(bool enabled);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static bool IsOnNetworkShare(const QString& path);
    static bool IsOnOpticalDisc(const QString& path);

    void CreateControls();
    void LayOut(int cx, int cy);
    CBatchViewParts Parts();
    void ShowResults(const engine::BatchOutcome& outcome);
    void ShowResultsRow(bool shown);
    void UpdateResultButtons();
    QString ChosenResult() const;
    void StartProgress();
    void ShowProgress(engine::RepairStage stage, qint64 done, qint64 total);
    void DocumentDone();
    int m_documentsDone = 0;
    QIcon SmallIconFor(const QString& path) const;
};
