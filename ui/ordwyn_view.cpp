#include "ui/ordwyn_view.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTreeWidget>
#include <algorithm>

#include "platform/platform.h"
#include "platform/volume.h"
#include "res/ordwyn_resources.h"
#include "ui/progress_log.h"
#include "widgets/rich_edit_ctrl_gs.h"
#include "widgets/shell_services.h"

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

    auto makeButton = [this](const char* text, int id, int image, bool semiFlat) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setProperty("controlId", id);
        if (image != 0) {
            button->setIcon(QIcon(OrdwynBitmap(image)));
            button->setIconSize(QSize(24, 24));
        }
        if (semiFlat) {
            // Flat until the mouse is over it, then raised.
            button->setFlat(true);
            button->setAttribute(Qt::WA_Hover);
            button->installEventFilter(this);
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
    m_log->show();

    m_guide->SetPlainTextRegular(kGuideWaitText);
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
    // A bitmap that cannot be loaded is skipped.
    auto draw = [&painter](int id, const QRect& target) {
        const QPixmap bitmap = OrdwynBitmap(id);
        if (bitmap.isNull()) {
            return;
        }
        painter.drawPixmap(target, bitmap);
    };
    auto sizeOf = [](int id) { return OrdwynBitmapSize(id); };

    draw(res::kIdViewBannerLeft, QRect(QPoint(0, 0), sizeOf(res::kIdViewBannerLeft)));
    const int a = cx - 173;
    if (a > 183) {
        draw(res::kIdViewBannerRight, QRect(QPoint(a, 0), sizeOf(res::kIdViewBannerRight)));
        // The middle strip, stretched between the two ends.
        draw(res::kIdViewBannerStrip,
             QRect(183, 0, a - 183, sizeOf(res::kIdViewBannerStrip).height()));
    } else {
        draw(res::kIdViewBannerRight, QRect(QPoint(183, 0), sizeOf(res::kIdViewBannerRight)));
    }
    if (cy - 50 > 71) {
        painter.fillRect(QRect(0, 71, cx, cy - 50 - 71), kIvory);
    }
    draw(res::kIdBottomBand, QRect(0, cy - 60, cx, sizeOf(res::kIdBottomBand).height()));
    draw(res::kIdGuidePicture, QRect(QPoint(20, cy - 50), sizeOf(res::kIdGuidePicture)));
}

void COrdwynForOpenOfficeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(painter, size());
}

void COrdwynForOpenOfficeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut(width(), height());
}

void COrdwynForOpenOfficeView::LayOut(int cx, int cy) {
    m_guide->setGeometry(75, cy - 50, cx - 275, 45);
    m_list->setGeometry(20, 130, cx - 40, cy - 200);
    m_log->setGeometry(20, 130, cx - 40, cy - 220);
    const QRect lastButton(cx - 100, cy - 40, 80, 30);
    m_btnNext->setGeometry(lastButton);
    m_btnStop->setGeometry(lastButton);
    m_btnBack->setGeometry(lastButton);
    m_btnExit->setGeometry(cx - 200, cy - 40, 80, 30);
    // The two list buttons are 100 pixels wide where their text fits; with a wider system
    // font they grow to show it whole, Remove Files keeping its distance from Select Files.
    const int selectWidth = std::max(100, m_btnSelectFiles->sizeHint().width());
    m_btnSelectFiles->setGeometry(20, 95, selectWidth, 30);
    m_btnRemoveFiles->setGeometry(std::max(140, 20 + selectWidth + 20), 95,
                                  std::max(100, m_btnRemoveFiles->sizeHint().width()), 30);
    update();
}

bool COrdwynForOpenOfficeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        emit fileCommandsEnabledChanged(FileCommandsEnabled());
    } else if (auto* button = qobject_cast<QPushButton*>(watched)) {
        if (event->type() == QEvent::Enter) {
            button->setFlat(false);
        }
        if (event->type() == QEvent::Leave) {
            button->setFlat(true);
        }
    }
    return QWidget::eventFilter(watched, event);
}
