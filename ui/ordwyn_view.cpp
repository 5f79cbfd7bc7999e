#include "ui/ordwyn_view.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTreeWidget>
#include <algorithm>
#include <cstdint>

#include "widgets/rich_edit_ctrl_gs.h"
#include "widgets/shell_services.h"
#include "res/ordwyn_resources.h"

const QString kGuideIntroText = QStringLiteral(
    "\nClick Select Files to select and list .odt file(s) for repairing.\nClick Next to repair "
    "the listed file(s).");

namespace {

// Bitmaps of the view's drawing and the button images.
constexpr int kBmpBannerLeft = 310;   // 194 x 71
constexpr int kBmpBannerRight = 312;  // 173 x 71
constexpr int kBmpBannerFill = 313;   // 173 x 71, stretched between the two
constexpr int kBmpPicture = 314;      // 48 x 48
constexpr int kBmpBottomBand = 323;   // 173 x 71, stretched across the width
constexpr int kImgNext = 317;
constexpr int kImgBack = 318;
constexpr int kImgRemove = 319;
constexpr int kImgExit = 320;
constexpr int kImgSelect = 321;

const QColor kGuideBackground(255, 218, 11);
const QColor kIvory(255, 255, 240);

// The bold ranges of the intro text, first and last character.
constexpr int kIntroBold1First = 6, kIntroBold1Last = 18;
constexpr int kIntroBold2First = 72, kIntroBold2Last = 76;

IShellServices& Shell() {
    return IShellServices::Get();
}

// Upper case for the letters a to z only, whatever the locale.
QString AsciiUpper(QString text) {
    for (QChar& c : text) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return text;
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

bool StatFs(const QString& path, struct statfs& out) {
    if (::statfs(QFile::encodeName(path).constData(), &out) == 0)
        return true;
    // The file may be gone; its folder still tells the file system.
    const QString folder = QFileInfo(path).absolutePath();
    return ::statfs(QFile::encodeName(folder).constData(), &out) == 0;
}

// Replaces the guide pane's text with plain, regular text. A text edit gives new plain text
// the format found at its cursor, which may be bold from an earlier range.
void SetGuideText(CRichEditCtrlGS* pane, const QString& text) {
    pane->setTextCursor(QTextCursor(pane->document()));
    pane->setCurrentCharFormat(QTextCharFormat());
    pane->setPlainText(text);
}

void SelectAndEmbolden(CRichEditCtrlGS* pane, int first, int last) {
    QTextCursor cursor(pane->document());
    cursor.setPosition(first);
    cursor.setPosition(last + 1, QTextCursor::KeepAnchor);
    pane->setTextCursor(cursor);
    pane->ToggleSelectionBold();
}

}  // namespace

QString MountTypeIn(const QByteArray& mountinfo, const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    QString bestType;
    qsizetype bestLength = -1;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // ID, parent ID, device, root, mount point, options, optional fields, "-", type, ...
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 7 || dash < 0 || dash + 1 >= fields.size())
            continue;
        // Blanks, tabs, line ends and backslashes in the mount point are written as \ooo.
        QByteArray point;
        const QByteArray& raw = fields[4];
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3') {
                point += static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 +
                                           (raw[i + 3] - '0'));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        const QString mountPoint = QFile::decodeName(point);
        const bool holds = mountPoint == QStringLiteral("/") || cleaned == mountPoint ||
                           cleaned.startsWith(mountPoint + u'/');
        if (holds && mountPoint.size() > bestLength) {
            bestLength = mountPoint.size();
            bestType = QString::fromUtf8(fields[dash + 1]);
        }
    }
    return bestType;
}

bool IsOnNetworkFileSystem(const QString& path) {
    // Desktop network mounts (smb://, sftp://, ...) appear under the user's runtime folder.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    if (path.startsWith(runtime + QStringLiteral("/gvfs/")))
        return true;

    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    static const QStringList kNetworkTypes = {QStringLiteral("nfs"),
                                              QStringLiteral("nfs4"),
                                              QStringLiteral("cifs"),
                                              QStringLiteral("smb3"),
                                              QStringLiteral("smbfs"),
                                              QStringLiteral("fuse.sshfs"),
                                              QStringLiteral("fuse.gvfsd-fuse")};
    return kNetworkTypes.contains(MountTypeIn(table.readAll(), QFileInfo(path).absoluteFilePath()));
}

bool IsOnOpticalDisc(const QString& path) {
    struct statfs st {};
    if (!StatFs(path, st))
        return false;
    const auto type = static_cast<std::uint32_t>(st.f_type);
    if (type == 0x9660u)
        return true;  // ISO 9660 is read-only by nature
    if (type != 0x15013346u)
        return false;  // UDF: refused when mounted read-only
    struct statvfs vst {};
    if (::statvfs(QFile::encodeName(path).constData(), &vst) != 0)
        return false;
    return (vst.f_flag & ST_RDONLY) != 0;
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

    m_log = new QPlainTextEdit(this);
    m_log->setProperty("controlId", kIdProgressLog);
    m_log->setReadOnly(true);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
    m_btnNext = makeButton("Next", kIdNext, kImgNext, true);
    m_btnBack = makeButton("Back", kIdBack, kImgBack, false);
    m_btnStop = makeButton("Stop", kIdStop, 0, false);
    m_btnExit = makeButton("Exit", kIdExit, kImgExit, false);
    m_btnSelectFiles = makeButton("Select Files", kIdSelectFiles, kImgSelect, true);
    m_btnRemoveFiles = makeButton("Remove Files", kIdRemoveFiles, kImgRemove, true);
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
    SetGuideText(m_guide, kGuideIntroText);
    SelectAndEmbolden(m_guide, kIntroBold1First, kIntroBold1Last);
    SelectAndEmbolden(m_guide, kIntroBold2First, kIntroBold2Last);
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
        if (!AsciiUpper(path).contains(QLatin1String(".ODT")))
            continue;
        auto* item = new QTreeWidgetItem(QStringList{path});
        item->setIcon(0, SmallIconFor(path));
        m_list->insertTopLevelItem(0, item);
        if (m_isNetworkPath && m_isNetworkPath(path))
            onNetwork = true;
    }
    if (onNetwork)
        Shell().MessageOk(this, QString::fromLatin1(kMsgNetworkWarning));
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
    if (folder.isEmpty())
        return {};
    if (m_isOpticalDisc && m_isOpticalDisc(folder)) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgBadDestination));
        return {};
    }
    return folder;
}

void COrdwynForOpenOfficeView::OnNext() {
    // One run at a time; Next is hidden during a run, this only guards the keys.
    if (IsRunActive())
        return;
    if (m_list->topLevelItemCount() == 0) {
        Shell().MessageOk(this, QString::fromLatin1(kMsgSelectFirst));
        return;
    }
    QString destination = ChooseDestination();
    if (destination.isEmpty())
        return;
    if (!destination.endsWith(u'/'))
        destination += u'/';
    m_strDestination = destination;

    m_btnStop->show();
    m_btnNext->hide();
    m_btnBack->hide();
    m_btnExit->hide();
    m_list->hide();
    m_btnSelectFiles->hide();
    m_btnRemoveFiles->hide();
    m_log->show();

    SetGuideText(m_guide, kGuideWaitText);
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
    if (Shell().ExecDialog(dialog) != QDialog::Accepted)
        return;
    QPainter painter;
    if (!painter.begin(&printer))
        return;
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
        if (bitmap.isNull())
            return;
        painter.drawPixmap(target, bitmap);
    };
    auto sizeOf = [](int id) { return OrdwynBitmapSize(id); };

    draw(kBmpBannerLeft, QRect(QPoint(0, 0), sizeOf(kBmpBannerLeft)));
    const int a = cx - 173;
    if (a > 183) {
        draw(kBmpBannerRight, QRect(QPoint(a, 0), sizeOf(kBmpBannerRight)));
        draw(kBmpBannerFill, QRect(183, 0, a - 183, sizeOf(kBmpBannerFill).height()));
    } else {
        draw(kBmpBannerRight, QRect(QPoint(183, 0), sizeOf(kBmpBannerRight)));
    }
    if (cy - 50 > 71)
        painter.fillRect(QRect(0, 71, cx, cy - 50 - 71), kIvory);
    draw(kBmpBottomBand, QRect(0, cy - 60, cx, sizeOf(kBmpBottomBand).height()));
    draw(kBmpPicture, QRect(QPoint(20, cy - 50), sizeOf(kBmpPicture)));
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
        if (event->type() == QEvent::Enter)
            button->setFlat(false);
        if (event->type() == QEvent::Leave)
            button->setFlat(true);
    }
    return QWidget::eventFilter(watched, event);
}
