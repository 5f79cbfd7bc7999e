/*
 * Builds the completion box in two stages. The constructor lays out a fixed 299 by 90 unit dialog
 * with the usual message, a placeholder label and a default OK button. OnInitDialog runs on the
 * first show, so m_strMessage and m_strPath must be set before then. It wraps a custom message and
 * grows the box to fit, then replaces the placeholder with a CFolderLink showing the shortened
 * path, centred vertically in a pixel band. The dialog's event filter opens the full path when the
 * link is clicked, or explains in a message box that nothing could open it.
 */
#include "widgets/custom_message.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "widgets/dialog_units.h"
#include "widgets/shell_services.h"

CFolderLink::CFolderLink(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette colours = palette();
    // The palette's link colour becomes the label's text colour.
    colours.setColor(QPalette::WindowText, colours.color(QPalette::Link));
    setPalette(colours);
    // These margins are the 2 * kPadding that SizeToContent adds on top of the text.
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CFolderLink::SizeToContent() {
    const QFontMetrics metrics(font());
    // For example, text 200 pixels wide in a font 13 pixels high gives a 206 by 19 link.
    resize(metrics.horizontalAdvance(text()) + 2 * kPadding, metrics.height() + 2 * kPadding);
}

CCustomMessage::CCustomMessage(QWidget* parent) : QDialog(parent) {
    const dlu::Base base =
        dlu::SetUpFromTemplate(*this, QStringLiteral("Ordwyn for Writer"), 299, 90);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("IDOK"));
    m_ok->setGeometry(dlu::Rect(base, 123, 69, 50, 14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    // Holds the link's place until OnInitDialog hides it.
    m_placeholder = new QLabel(QStringLiteral("Static"), this);
    m_placeholder->setObjectName(QString::number(kPlaceholderId));
    m_placeholder->setGeometry(dlu::Rect(base, 7, 20, 229, 31));
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_message = new QLabel(QString::fromLatin1(kSuccessMessage), this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setGeometry(dlu::Rect(base, 7, 7, 285, 13));
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_ok->setFocus();
}

QString CCustomMessage::LinkText(const QString& path) {
    // A 120-character path shows as its first 80 characters plus "...", 83 in all; a short path is
    // shown whole and still gets "...".
    const QString shown = path.size() > kMaxLinkChars ? path.left(kMaxLinkChars) : path;
    return shown + QStringLiteral("...");
}

bool CCustomMessage::OnInitDialog() {
    // Guards against a second show creating a second link and growing the box again.
    if (m_initialised) {
        return true;
    }
    m_initialised = true;

    // A message other than the usual one is wrapped to the message's width; whatever it
    // needs beyond the usual line moves the link and OK down and makes the box taller.
    int grow = 0;
    if (!m_strMessage.isEmpty()) {
        m_message->setWordWrap(true);
        m_message->setText(m_strMessage);
        // With word wrap on, heightForWidth gives the height the text needs at the label's width.
        // For example, a 21-pixel label whose text needs 42 pixels gives grow = 21. std::max keeps
        // a short message from shrinking the box.
        const int needed = m_message->heightForWidth(m_message->width());
        grow = std::max(0, needed - m_message->height());
        m_message->resize(m_message->width(), m_message->height() + grow);
        m_ok->move(m_ok->x(), m_ok->y() + grow);
        // The size was fixed by SetUpFromTemplate, so it is fixed again at the new height instead
        // of resized.
        setFixedSize(width(), height() + grow);
    }

    m_link = new CFolderLink(this);
    m_link->setObjectName(QString::number(kLinkId));
    // The band is in pixels, not dialog units; the 495 width is replaced by SizeToContent below.
    m_link->setGeometry(kLinkLeft, kLinkBandTop + grow, 495, kLinkBandHeight);
    m_link->show();
    m_placeholder->hide();
    m_link->setText(LinkText(m_strPath));
    m_link->SizeToContent();
    // Centres the link in the band: with a 19-pixel link, the top is 25 + grow + (75 - 19) / 2 =
    // 53 + grow.
    m_link->move(kLinkLeft, kLinkBandTop + grow + (kLinkBandHeight - m_link->height()) / 2);
    // The tooltip shows the whole path, since the link text may be cut at 80 characters.
    m_link->setToolTip(m_strPath);
    m_link->installEventFilter(this);
    // Focus goes back to OK after the link is created.
    m_ok->setFocus();
    return true;
}

void CCustomMessage::showEvent(QShowEvent* event) {
    OnInitDialog();
    QDialog::showEvent(event);
}

bool CCustomMessage::eventFilter(QObject* watched, QEvent* event) {
    // A release of the left or the right button on the link opens the path; the event then
    // goes on as usual. The link does not open anything by itself, so a left click opens the
    // path once.
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
            // When the shell finds no program to open the path, OpenOrExplain shows
            // NoOpenerMessage instead.
            OpenOrExplain(this, m_strPath);
        }
    }
    return QDialog::eventFilter(watched, event);
}
