#include "ui/ordwyn_view.h"

#include <QComboBox>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>

#include "platform/platform.h"
#include "platform/volume.h"
#include "res/ordwyn_resources.h"
#include "ui/progress_log.h"
#include "ui/run_report.h"
#include "widgets/rich_edit_ctrl_gs.h"
#include "widgets/shell_services.h"
#include "widgets/view_button.h"

const QString kGuideIntroText = QStringLiteral(
    "\nClick Select Files to select and list .odt file(s) for repairing.\nClick Next to repair "
    "the listed file(s).");

namespace {

const QColor kGuideBackground(255, 218, 11);
const QColor kIvory(255, 255, 240);

// The bold ranges of the intro text: a blank and the words Select Files, a blank and Next.
constexpr int kIntroSelectFilesFirst = 6, kIntroSelectFilesLength = 13;
constexpr int kIntroNextFirst = 72, kIntroNextLength = 5;

IShellServices& Shell() {
    return IShellServices::Get();
}

// The list takes a path whose upper-cased form (letters a to z only) names .ODT anywhere.
bool NamesOdt(const QString& path) {
    return platform::AsciiUpper(path.toStdWString()).find(L".ODT") != std::wstring::npos;
}

// A folder dropped on the list is searched below for documents; the walk ends after this
// many entries, so that a drop of a whole disk cannot hold the window for ever.
constexpr int kMaxEntriesSearched = 200000;

// The .odt files in a folder and the folders below it, sorted by path. Links to folders
// are not followed: a loop of links must not make the walk endless.
QStringList DocumentsInFolder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    for (int seen = 0; it.hasNext() && seen < kMaxEntriesSearched; ++seen) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() &&
            info.suffix().compare(QLatin1String("odt"), Qt::CaseInsensitive) == 0) {
            found << QDir::cleanPath(path);
        }
    }
    found.sort();
    return found;
}

// Grid lines between the rows and at the column edge, as a report list with grid lines.
class CGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const QRect r = option.rect;
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};

}  // namespace

bool COrdwynForOpenOfficeView::IsOnNetworkShare(const QString& path) {
    return platform::IsOnNetworkShare(path.toStdWString());
}

bool COrdwynForOpenOfficeView::IsOnOpticalDisc(const QString& path) {
    return platform::IsOnOpticalDisc(path.toStdWString());
}

COrdwynForOpenOfficeView::COrdwynForOpenOfficeView(QWidget* parent) : QWidget(parent) {
    // The drawing covers the whole surface; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateControls();
    ShowIntroText();
}

COrdwynForOpenOfficeView::~COrdwynForOpenOfficeView() = default;

void COrdwynForOpenOfficeView::CreateControls() {
    // Created in tab order.
    m_guide = new CRichEditCtrlGS(this);
    m_guide->setProperty("controlId", kIdGuidePane);
    m_guide->setReadOnly(true);
    m_guide->setFrameShape(QFrame::NoFrame);
    m_guide->setAcceptRichText(false);
    m_guide->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_guide->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Three lines fill the pane; the margin below the last is the first to go. A text that
    // needs more (one line for each document not repaired, a large font) gets a scroll bar.
    m_guide->document()->setDocumentMargin(2);
    m_guide->SetScrollBarWhenCut(true);
    QPalette guidePalette = m_guide->palette();
    guidePalette.setColor(QPalette::Base, kGuideBackground);
    m_guide->setPalette(guidePalette);

    m_log = new CProgressLog(this);
    m_log->setProperty("controlId", kIdProgressLog);
    m_log->hide();

    m_list = new QTreeWidget(this);
    m_list->setProperty("controlId", kIdFileList);
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("File Name")});
    m_list->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(0, 1000);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setItemDelegate(new CGridDelegate(m_list));
    m_list->setIconSize(QSize(16, 16));
    m_list->installEventFilter(this);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = CreateListMenu(pos);
        menu->exec(m_list->viewport()->mapToGlobal(pos));
        delete menu;
    });
    // Files and folders dropped on the list go to the view, which lists them.
    setAcceptDrops(true);

    auto makeButton = [this](const char* text, int id, int image, bool semiFlat) {
        auto* button = new CViewButton(QString::fromLatin1(text), semiFlat, this);
        button->setProperty("controlId", id);
        if (image != 0) {
            button->setIcon(OrdwynIcon(image));
            button->setIconSize(QSize(24, 24));
        }
        return button;
    };
    m_btnNext = makeButton("Next", kIdNext, res::kIdButtonNext, true);
    m_btnBack = makeButton("Back", kIdBack, res::kIdButtonBack, false);
    m_btnStop = makeButton("Stop", kIdStop, 0, false);
    m_btnExit = makeButton("Exit", kIdExit, res::kIdButtonExit, false);
    m_btnSelectFiles = makeButton("Select Files", kIdSelectFiles, res::kIdButtonSelectFiles, true);
    m_btnRemoveFiles = makeButton("Remove Files", kIdRemoveFiles, res::kIdButtonRemoveFiles, true);
    m_btnBack->hide();
    m_btnStop->hide();
    m_btnExit->hide();
    // What the view paints behind the flat buttons: ivory behind the list's buttons, the
    // bottom band behind Next (it starts 60 pixels above the bottom, Next 40).
    m_btnSelectFiles->SetBackdrop(kIvory);
    m_btnRemoveFiles->SetBackdrop(kIvory);
    m_btnNext->SetBackdrop(OrdwynImage(res::kIdBottomBand).pixelColor(0, 35));

    // The finished page's row of results, above the log where the list page has its
    // buttons; made after the design's controls, so their order is theirs.
    m_results = new QComboBox(this);
    m_results->setProperty("controlId", kIdResults);
    m_results->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_btnOpenResult = new CViewButton(QStringLiteral("&Open"), false, this);
    m_btnOpenResult->setProperty("controlId", kIdOpenResult);
    m_btnOpenResult->setToolTip(
        QStringLiteral("Open the repaired document with the usual program for it"));
    m_btnShowInFolder = new CViewButton(QStringLiteral("&Show in Folder"), false, this);
    m_btnShowInFolder->setProperty("controlId", kIdShowInFolder);
    m_btnShowInFolder->setToolTip(
        QStringLiteral("Open the folder that holds the repaired document"));
    ShowResultsRow(false);

    m_progress = new QProgressBar(this);
    m_progress->setProperty("controlId", kIdProgress);
    m_progress->setTextVisible(true);
    m_progress->hide();

    m_log->setFont(m_list->font());
    m_guide->setFont(m_list->font());

    connect(m_btnNext, &QPushButton::clicked, this, &COrdwynForOpenOfficeView::OnNext);
    connect(m_btnBack, &QPushButton::clicked, this, &COrdwynForOpenOfficeView::OnBack);
    connect(m_btnStop, &QPushButton::clicked, this, &COrdwynForOpenOfficeView::OnStop);
    connect(m_btnExit, &QPushButton::clicked, this, &COrdwynForOpenOfficeView::OnExit);
    connect(m_btnSelectFiles, &QPushButton::clicked, this,
            &COrdwynForOpenOfficeView::OnSelectFiles);
    connect(m_btnRemoveFiles, &QPushButton::clicked, this,
            &COrdwynForOpenOfficeView::OnRemoveFiles);
    connect(m_btnOpenResult, &QPushButton::clicked, this, &COrdwynForOpenOfficeView::OnOpenResult);
    connect(m_btnShowInFolder, &QPushButton::clicked, this,
            &COrdwynForOpenOfficeView::OnShowResultInFolder);
    connect(m_results, &QComboBox::currentIndexChanged, this,
            &COrdwynForOpenOfficeView::UpdateResultButtons);
}

void COrdwynForOpenOfficeView::ShowResults(const engine::BatchOutcome& outcome) {
    m_results->clear();
    int firstStored = -1;
    for (const engine::DocumentOutcome& document : outcome.documents) {
        const engine::RepairResult& result = document.result;
        const QString stored = QString::fromStdWString(result.storedPath);
        QString tip;
        if (result.stored) {
            tip = QStringLiteral("Repaired copy: ") + stored;
            if (!result.lossesLine.empty()) {
                tip += u'\n' + QString::fromStdWString(result.lossesLine);
            }
            if (firstStored < 0) {
                firstStored = m_results->count();
            }
        } else {
            tip = QStringLiteral("Not repaired: ") +
                  QString::fromStdWString(engine::NotStoredText(result.reason));
        }
        tip += QStringLiteral("\nDocument: ") + QString::fromStdWString(document.path);
        m_results->addItem(ResultLabel(document), stored);
        m_results->setItemData(m_results->count() - 1, tip, Qt::ToolTipRole);
    }
    m_results->setCurrentIndex(std::max(firstStored, 0));
    UpdateResultButtons();
}

namespace {

// Each document's share of the bar: a thousand steps, split between the stages by the time
// they take on a typical document (the rebuild, which deflates, takes the most).
constexpr int kStepsPerDocument = 1000;
struct StageShare {
    int first;
    int steps;
    const char* text;
};
StageShare ShareOf(engine::RepairStage stage) {
    switch (stage) {
        case engine::RepairStage::Scanning:
            return {0, 100, "reading the file"};
        case engine::RepairStage::Extracting:
            return {100, 400, "rescuing its parts"};
        case engine::RepairStage::Packing:
            return {500, 500, "making the new file"};
    }
    return {0, 0, ""};
}

}  // namespace

void COrdwynForOpenOfficeView::StartProgress() {
    m_documentsDone = 0;
    const int rows = m_list->topLevelItemCount();
    m_progress->setRange(0, std::max(1, rows) * kStepsPerDocument);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("Document 1 of %1").arg(rows));
    m_progress->show();
}

void COrdwynForOpenOfficeView::ShowProgress(engine::RepairStage stage, qint64 done, qint64 total) {
    const int rows = m_list->topLevelItemCount();
    const StageShare share = ShareOf(stage);
    const qint64 part = total > 0 ? std::clamp<qint64>(done, 0, total) * share.steps / total : 0;
    // The text first: whoever watches the value sees the text that goes with it.
    m_progress->setFormat(QStringLiteral("Document %1 of %2: %3")
                              .arg(m_documentsDone + 1)
                              .arg(rows)
                              .arg(QLatin1String(share.text)));
    m_progress->setValue(std::min(m_progress->maximum(), m_documentsDone * kStepsPerDocument +
                                                             share.first + static_cast<int>(part)));
}

void COrdwynForOpenOfficeView::DocumentDone() {
    ++m_documentsDone;
    const int rows = m_list->topLevelItemCount();
    m_progress->setFormat(
        m_documentsDone < rows
            ? QStringLiteral("Document %1 of %2").arg(m_documentsDone + 1).arg(rows)
            : QStringLiteral("%1 of %2 documents done").arg(m_documentsDone).arg(rows));
    m_progress->setValue(std::min(m_progress->maximum(), m_documentsDone * kStepsPerDocument));
}

void COrdwynForOpenOfficeView::ShowResultsRow(bool shown) {
    for (QWidget* control :
         {static_cast<QWidget*>(m_results), static_cast<QWidget*>(m_btnOpenResult),
          static_cast<QWidget*>(m_btnShowInFolder)}) {
        control->setVisible(shown);
    }
}

QString COrdwynForOpenOfficeView::ChosenResult() const {
    return m_results->currentData().toString();
}

void COrdwynForOpenOfficeView::UpdateResultButtons() {
    const bool stored = !ChosenResult().isEmpty();
    m_btnOpenResult->setEnabled(stored);
    m_btnShowInFolder->setEnabled(stored);
    m_results->setToolTip(m_results->currentData(Qt::ToolTipRole).toString());
}

void COrdwynForOpenOfficeView::OnOpenResult() {
    const QString path = ChosenResult();
    if (!path.isEmpty()) {
        OpenOrExplain(this, path);
    }
}

void COrdwynForOpenOfficeView::OnShowResultInFolder() {
    const QString path = ChosenResult();
    if (!path.isEmpty()) {
        OpenOrExplain(this, QFileInfo(path).absolutePath());
    }
}

CBatchViewParts COrdwynForOpenOfficeView::Parts() {
    CBatchViewParts parts;
    parts.view = this;
    parts.list = m_list;
    parts.log = m_log;
    parts.guide = m_guide;
    parts.next = m_btnNext;
    parts.back = m_btnBack;
    parts.stop = m_btnStop;
    parts.exit = m_btnExit;
    parts.abort = &m_bAbort;
    parts.destination = &m_strDestination;
    parts.documentDone = [this](const engine::DocumentOutcome&) { DocumentDone(); };
    parts.runEnded = [this](const engine::BatchOutcome& outcome) { ShowResults(outcome); };
    parts.progress = [this](engine::RepairStage stage, qint64 done, qint64 total) {
        ShowProgress(stage, done, total);
    };
    parts.finishedPage = [this] {
        m_progress->hide();
        ShowResultsRow(true);
    };
    return parts;
}

void COrdwynForOpenOfficeView::ShowIntroText() {
    m_guide->SetPlainTextRegular(kGuideIntroText);
    m_guide->ToggleBold(kIntroSelectFilesFirst, kIntroSelectFilesLength);
    m_guide->ToggleBold(kIntroNextFirst, kIntroNextLength);
    m_guide->setTextCursor(QTextCursor(m_guide->document()));
}

QIcon COrdwynForOpenOfficeView::SmallIconFor(const QString& path) const {
    // By the name alone: the file itself is not touched.
    static const QMimeDatabase mimeDb;
    const QMimeType type = mimeDb.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    static const QIcon fallback = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

void COrdwynForOpenOfficeView::OnSelectFiles() {
    QStringList collection;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        collection << m_list->topLevelItem(row)->text(0);
    }

    const QStringList chosen = Shell().ChooseFiles(this, QString::fromLatin1(kSelectFilesTitle),
                                                   QString::fromLatin1(kSelectFilesFilter));
    for (const QString& path : chosen) {
        if (collection.contains(path, Qt::CaseSensitive)) {
            Shell().MessageOk(this, path + QLatin1String(kMsgAlreadyListed));
        } else {
            collection << path;
        }
    }

    // The list is rebuilt in every case, each row inserted at the top.
    m_list->clear();
    bool onNetwork = false;
    for (const QString& path : collection) {
        if (!NamesOdt(path)) {
            continue;
        }
        auto* item = new QTreeWidgetItem(QStringList{path});
        item->setIcon(0, SmallIconFor(path));
        m_list->insertTopLevelItem(0, item);
        if (m_isNetworkPath && m_isNetworkPath(path)) {
            onNetwork = true;
        }
    }
    if (onNetwork) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgNetworkWarning));
    }
}

int COrdwynForOpenOfficeView::AddFiles(const QStringList& paths) {
    QStringList documents;
    for (const QString& given : paths) {
        const QFileInfo info(given);
        if (info.isDir()) {
            documents << DocumentsInFolder(info.absoluteFilePath());
        } else if (NamesOdt(given)) {
            documents << QDir::cleanPath(info.absoluteFilePath());
        }
    }
    if (documents.isEmpty()) {
        if (!paths.isEmpty()) {
            Shell().MessageOk(this, QStringLiteral("No .odt document was found in ") +
                                        paths.join(QStringLiteral(", ")));
        }
        return 0;
    }
    QStringList listed;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        listed << m_list->topLevelItem(row)->text(0);
    }
    // Inserted last first, so that the documents stand at the top in the order given.
    bool onNetwork = false;
    int row = 0;
    for (const QString& path : documents) {
        if (listed.contains(path, Qt::CaseSensitive)) {
            continue;
        }
        listed << path;
        auto* item = new QTreeWidgetItem(QStringList{path});
        item->setIcon(0, SmallIconFor(path));
        m_list->insertTopLevelItem(row++, item);
        if (m_isNetworkPath && m_isNetworkPath(path)) {
            onNetwork = true;
        }
    }
    m_list->clearSelection();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        item->setSelected(documents.contains(item->text(0)));
    }
    if (onNetwork) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgNetworkWarning));
    }
    return int(documents.size());
}

QMenu* COrdwynForOpenOfficeView::CreateListMenu(const QPoint& pos) {
    auto* menu = new QMenu(this);
    const QTreeWidgetItem* under = m_list->itemAt(pos);
    const QString path = under != nullptr ? under->text(0) : QString();

    QAction* select = menu->addAction(QStringLiteral("&Select Files...\tCtrl+O"), this,
                                      &COrdwynForOpenOfficeView::OnSelectFiles);
    select->setObjectName(QStringLiteral("select"));
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("&Remove\tDelete"), this,
                                      &COrdwynForOpenOfficeView::OnRemoveFiles);
    remove->setObjectName(QStringLiteral("remove"));
    remove->setEnabled(!m_list->selectedItems().isEmpty());
    QAction* clear = menu->addAction(QStringLiteral("&Clear List"), m_list, &QTreeWidget::clear);
    clear->setObjectName(QStringLiteral("clear"));
    clear->setEnabled(m_list->topLevelItemCount() > 0);
    menu->addSeparator();
    QAction* folder =
        menu->addAction(QStringLiteral("Open Containing &Folder"), this,
                        [this, path] { OpenOrExplain(this, QFileInfo(path).absolutePath()); });
    folder->setObjectName(QStringLiteral("folder"));
    folder->setEnabled(!path.isEmpty());
    return menu;
}

void COrdwynForOpenOfficeView::dragEnterEvent(QDragEnterEvent* event) {
    // Only the list page takes documents; a drop during a run would change the list the
    // worker reads.
    if (FileCommandsEnabled() && event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    event->ignore();
}

void COrdwynForOpenOfficeView::dropEvent(QDropEvent* event) {
    if (!FileCommandsEnabled()) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    event->acceptProposedAction();
    AddFiles(paths);
}

void COrdwynForOpenOfficeView::OnRemoveFiles() {
    if (m_list->topLevelItemCount() == 0 || m_list->selectedItems().isEmpty()) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgSelectToRemove));
        return;
    }
    for (int row = 0; row < m_list->topLevelItemCount();) {
        if (m_list->topLevelItem(row)->isSelected()) {
            delete m_list->takeTopLevelItem(row);
        } else {
            ++row;
        }
    }
}

QString COrdwynForOpenOfficeView::ChooseDestination() {
    const QString folder = Shell().ChooseFolder(this, QString::fromLatin1(kDestinationTitle));
    if (folder.isEmpty()) {
        return {};
    }
    if (m_isOpticalDisc && m_isOpticalDisc(folder)) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgBadDestination));
        return {};
    }
    return folder;
}

void COrdwynForOpenOfficeView::OnNext() {
    // One run at a time; Next is hidden during a run, this only guards the keys.
    if (IsRunActive()) {
        return;
    }
    if (m_list->topLevelItemCount() == 0) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgSelectFirst));
        return;
    }
    QString destination = ChooseDestination();
    if (destination.isEmpty()) {
        return;
    }
    if (!destination.endsWith(u'/')) {
        destination += u'/';
    }
    m_strDestination = destination;

    m_btnStop->show();
    m_btnNext->hide();
    m_btnBack->hide();
    m_btnExit->hide();
    m_list->hide();
    m_btnSelectFiles->hide();
    m_btnRemoveFiles->hide();
    ShowResultsRow(false);
    m_log->show();

    m_guide->SetPlainTextRegular(kGuideWaitText);
    StartProgress();
    StartBatchThread(Parts());
}

void COrdwynForOpenOfficeView::OnBack() {
    m_btnStop->hide();
    m_btnNext->show();
    m_btnBack->hide();
    m_btnExit->hide();
    m_list->show();
    m_btnSelectFiles->show();
    m_btnRemoveFiles->show();
    ShowResultsRow(false);
    m_progress->hide();
    m_log->hide();
    ShowIntroText();
}

void COrdwynForOpenOfficeView::OnStop() {
    StopBatch(Parts());
}

void COrdwynForOpenOfficeView::OnExit() {
    // Posted: the main window applies its close rules once this handler has returned.
    QMetaObject::invokeMethod(window(), &QWidget::close, Qt::QueuedConnection);
}

bool COrdwynForOpenOfficeView::IsRunActive() const {
    return g_pBatchThread.load() != nullptr;
}

bool COrdwynForOpenOfficeView::FileCommandsEnabled() const {
    return !m_list->isHidden();
}

void COrdwynForOpenOfficeView::OnFilePrint() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (Shell().ExecDialog(dialog) != QDialog::Accepted) {
        return;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        return;
    }
    // The drawing is made for the screen; fit it on the page, keeping its proportions.
    const QRect page = painter.viewport();
    const QSize surface = size();
    if (surface.width() > 0 && surface.height() > 0) {
        const qreal scale = std::min(qreal(page.width()) / surface.width(),
                                     qreal(page.height()) / surface.height());
        painter.scale(scale, scale);
    }
    Draw(painter, surface);
    painter.end();
}

void COrdwynForOpenOfficeView::Draw(QPainter& painter, const QSize& size) const {
    const int cx = size.width();
    const int cy = size.height();
    // A bitmap that cannot be loaded is skipped. Each is drawn at the ratio of the device
    // painted on, so the screen shows it pixel for pixel.
    const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // An unscaled bitmap is drawn at its own size, pixel for pixel; a stretched one fills its
    // target.
    auto draw = [&painter, dpr](int id, const QPoint& at) {
        const QPixmap bitmap = OrdwynBitmap(id, dpr);
        if (!bitmap.isNull()) {
            painter.drawPixmap(at, bitmap);
        }
    };
    auto stretch = [&painter, dpr](int id, const QRect& target) {
        const QPixmap bitmap = OrdwynBitmap(id, dpr);
        if (!bitmap.isNull()) {
            painter.drawPixmap(target, bitmap);
        }
    };
    auto heightOf = [](int id) { return OrdwynBitmapSize(id).height(); };

    draw(res::kIdViewBannerLeft, QPoint(0, 0));
    const int a = cx - 173;
    if (a > 183) {
        draw(res::kIdViewBannerRight, QPoint(a, 0));
        // The middle strip, stretched between the two ends.
        stretch(res::kIdViewBannerStrip, QRect(183, 0, a - 183, heightOf(res::kIdViewBannerStrip)));
    } else {
        draw(res::kIdViewBannerRight, QPoint(183, 0));
    }
    if (cy - 50 > 71) {
        painter.fillRect(QRect(0, 71, cx, cy - 50 - 71), kIvory);
    }
    stretch(res::kIdBottomBand, QRect(0, cy - 60, cx, heightOf(res::kIdBottomBand)));
    draw(res::kIdGuidePicture, QPoint(20, cy - 50));
}

void COrdwynForOpenOfficeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(painter, size());
}

namespace {

// The bottom buttons' widths: 80 pixels, or what their text needs with a wider font.
struct BottomWidths {
    int last;  // Next, Stop and Back, which share one place
    int exit;
};

BottomWidths BottomButtonWidths(const QWidget* next, const QWidget* stop, const QWidget* back,
                                const QWidget* exit) {
    BottomWidths widths{80, std::max(80, exit->sizeHint().width())};
    for (const QWidget* button : {next, stop, back}) {
        widths.last = std::max(widths.last, button->sizeHint().width());
    }
    return widths;
}

// The narrowest width at which the text, laid out in a document like the guide pane's,
// ends within the height (the document's margin below its last line may be cut).
int NarrowestWidthFor(const QString& text, const QList<QPair<int, int>>& bold, const QFont& font,
                      int height) {
    QTextDocument document;
    document.setDocumentMargin(2);
    document.setDefaultFont(font);
    document.setPlainText(text);
    QTextCharFormat boldFormat;
    boldFormat.setFontWeight(QFont::Bold);
    for (const auto& [first, count] : bold) {
        QTextCursor cursor(&document);
        cursor.setPosition(first);
        cursor.setPosition(first + count, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(boldFormat);
    }
    int low = 1;
    int high = 4000;
    while (low < high) {
        const int middle = (low + high) / 2;
        document.setTextWidth(middle);
        if (document.size().height() - document.documentMargin() <= height) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

}  // namespace

QSize COrdwynForOpenOfficeView::minimumSizeHint() const {
    // The banner's two ends side by side.
    int cx = 183 + 173;
    // The guide pane (cx - 275 wide, 45 high) shows the intro and completion texts whole.
    const int guideWidth =
        std::max(NarrowestWidthFor(kGuideIntroText,
                                   {{kIntroSelectFilesFirst, kIntroSelectFilesLength},
                                    {kIntroNextFirst, kIntroNextLength}},
                                   m_guide->font(), 45),
                 NarrowestWidthFor(kGuideCompletionText,
                                   {{int(kGuideCompletionText.indexOf(QStringLiteral("Back"))), 4},
                                    {int(kGuideCompletionText.indexOf(QStringLiteral("Exit"))), 4}},
                                   m_guide->font(), 45));
    const BottomWidths widths = BottomButtonWidths(m_btnNext, m_btnStop, m_btnBack, m_btnExit);
    cx = std::max(cx, 75 + guideWidth + widths.exit + 20 + widths.last + 20);
    // The list page's buttons, as LayOut places them, with a margin at the right.
    const int selectWidth = std::max(100, m_btnSelectFiles->sizeHint().width());
    const int removeLeft = std::max(140, 20 + selectWidth + 20);
    cx = std::max(cx, removeLeft + std::max(100, m_btnRemoveFiles->sizeHint().width()) + 20);
    // The finished page's row: a list of results wide enough to read, Open, Show in Folder.
    cx = std::max(cx, 20 + 160 + 10 + std::max(80, m_btnOpenResult->sizeHint().width()) + 10 +
                          std::max(110, m_btnShowInFolder->sizeHint().width()) + 20);
    // The log (cy - 220 high) shows six lines.
    const int logHeight = 6 * QFontMetrics(m_log->font()).lineSpacing() + 2 * m_log->frameWidth() +
                          2 * int(m_log->document()->documentMargin()) + 2;
    return QSize(cx, 220 + logHeight);
}

void COrdwynForOpenOfficeView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
    }
}

void COrdwynForOpenOfficeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut(width(), height());
}

void COrdwynForOpenOfficeView::LayOut(int cx, int cy) {
    // Next, Stop and Back in one place at the right, Exit left of it, the guide pane up to
    // Exit; wider than 80 pixels only when a wide font needs it.
    const BottomWidths widths = BottomButtonWidths(m_btnNext, m_btnStop, m_btnBack, m_btnExit);
    const QRect lastButton(cx - 20 - widths.last, cy - 40, widths.last, 30);
    const int exitLeft = lastButton.left() - 20 - widths.exit;
    m_guide->setGeometry(75, cy - 50, exitLeft - 75, 45);
    m_list->setGeometry(20, 130, cx - 40, cy - 200);
    m_log->setGeometry(20, 130, cx - 40, cy - 220);
    m_btnNext->setGeometry(lastButton);
    m_btnStop->setGeometry(lastButton);
    m_btnBack->setGeometry(lastButton);
    m_btnExit->setGeometry(exitLeft, cy - 40, widths.exit, 30);
    // The two list buttons are 100 pixels wide where their text fits; with a wider system
    // font they grow to show it whole, Remove Files keeping its distance from Select Files.
    const int selectWidth = std::max(100, m_btnSelectFiles->sizeHint().width());
    m_btnSelectFiles->setGeometry(20, 95, selectWidth, 30);
    m_btnRemoveFiles->setGeometry(std::max(140, 20 + selectWidth + 20), 95,
                                  std::max(100, m_btnRemoveFiles->sizeHint().width()), 30);
    // The finished page's results in the same row: the list of results, then Open and Show
    // in Folder at the right edge.
    const int folderWidth = std::max(110, m_btnShowInFolder->sizeHint().width());
    const int openWidth = std::max(80, m_btnOpenResult->sizeHint().width());
    m_btnShowInFolder->setGeometry(cx - 20 - folderWidth, 95, folderWidth, 30);
    m_btnOpenResult->setGeometry(cx - 20 - folderWidth - 10 - openWidth, 95, openWidth, 30);
    m_results->setGeometry(20, 95, std::max(0, m_btnOpenResult->x() - 10 - 20), 30);
    // The progress bar in the gap between the log and the bottom band.
    m_progress->setGeometry(20, cy - 86, cx - 40, 20);
    update();
}

bool COrdwynForOpenOfficeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        emit fileCommandsEnabledChanged(FileCommandsEnabled());
    }
    // Delete removes the selected rows, as Remove Files does. (In the main window the
    // frame's key for Remove Files takes it first.)
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        OnRemoveFiles();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
