/*
 * Builds the About box from a fixed layout in dialog units: a banner across the top, the
 * application icon, the information text and a default OK button, on a white palette with blue
 * text. The information label is watched by the dialog's own event filter, so releasing the left
 * or right mouse button over it asks the shell services in force to open the home page. The label
 * itself only switches to the hand cursor. SetUpFromTemplate must run first, because every control
 * is placed with the units it returns.
 */
#include "widgets/about_dlg.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "res/ordwyn_resources.h"
#include "widgets/dialog_units.h"
#include "widgets/my_static.h"
#include "widgets/shell_services.h"

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlueText(0, 0, 255);

}  // namespace

QString CAboutDlg::InformationText() {
    return QStringLiteral(
        "Ordwyn For Writer\n"
        "Ver 8.12.01\n"
        "\u00A9 2026 Ordwyn Software Example Ltd.\n"
        "All rights reserved.\n"
        "www.ordwyn.example\n"
        "www.ordwyn-support.example.org\n"
        "info@ordwyn.example\n"
        "support@ordwyn-support.example.org");
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // The dialog gets a fixed size of 243 by 196 units; with a base of cx 6 and cy 13, that is
    // (243*6+2)/4 = 365 by (196*13+4)/8 = 319 pixels.
    const dlu::Base base =
        dlu::SetUpFromTemplate(*this, QStringLiteral("About Ordwyn For Writer"), 243, 196);

    // White ground with blue text for the dialog, its labels and its button; the banner and
    // the icon keep their own colours.
    QPalette colours = palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        colours.setColor(role, kWhite);
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colours.setColor(role, kBlueText);
    }
    setPalette(colours);
    setAutoFillBackground(true);

    auto* banner = new QLabel(this);
    banner->setPixmap(OrdwynBitmap(res::kIdAboutBanner, devicePixelRatioF()));
    banner->setAlignment(Qt::AlignCenter);
    // The banner spans the dialog's full 243-unit width and its top 40 units.
    banner->setGeometry(dlu::Rect(base, 0, 0, 243, 40));

    // An icon control takes the size of the icon.
    auto* icon = new QLabel(this);
    icon->setPixmap(OrdwynIcon(res::kIdAppIcon).pixmap(QSize(32, 32), devicePixelRatioF()));
    // Only the position is in dialog units; width and height stay 32 pixels to match the pixmap.
    icon->setGeometry(dlu::X(base, 114), dlu::Y(base, 50), 32, 32);

    m_info = new CMyStatic(this);
    // The object name carries the template id as text, as the OK button carries IDOK.
    m_info->setObjectName(QString::number(kInfoId));
    // Plain text, so the contact lines show exactly as written and are never parsed as markup.
    m_info->setTextFormat(Qt::PlainText);
    m_info->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_info->setWordWrap(true);
    m_info->setGeometry(dlu::Rect(base, 42, 88, 169, 85));
    m_info->setText(InformationText());
    // Clicks on the text are handled in eventFilter below, not by the label.
    m_info->installEventFilter(this);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(dlu::Rect(base, 97, 175, 50, 14));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only a release over the information label counts; the result is still QDialog's own filter
    // decision, so this filter never stops the event itself.
    if (watched == m_info && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
            IShellServices::Get().Open(QUrl(QString::fromLatin1(kHomePageUrl)));
        }
    }
    return QDialog::eventFilter(watched, event);
}
