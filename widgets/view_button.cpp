/*
 * Draws the repair view's push buttons with a text colour chosen by ReadableOn against what lies
 * behind the text at that moment. That is the stored backdrop while the button is flat and the
 * palette's Button colour while it is raised. A semi-flat button starts flat, turns raised on
 * enter and flat again on leave, so its text colour follows the hover state. Focus is drawn here
 * as a dotted ring, and Return or Enter without modifiers clicks the button.
 */
#include "widgets/view_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "widgets/contrast.h"

CViewButton::CViewButton(const QString& text, bool semiFlat, QWidget* parent)
    : QPushButton(text, parent),
      m_semiFlat(semiFlat),
      m_backdrop(palette().color(QPalette::Window)) {
    if (m_semiFlat) {
        setFlat(true);
        // Asks for a repaint when the mouse enters or leaves.
        setAttribute(Qt::WA_Hover);
    }
}

void CViewButton::SetBackdrop(const QColor& colour) {
    m_backdrop = colour;
    update();
}

QColor CViewButton::Background() const {
    return isFlat() ? m_backdrop : palette().color(QPalette::Button);
}

QColor CViewButton::TextColour() const {
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // A disabled button prefers the Disabled group's text colour, which ReadableOn may still
    // replace.
    return ReadableOn(Background(), palette().color(group, QPalette::ButtonText));
}

void CViewButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QColor text = TextColour();
    // Every colour group gets the same text colour, so the style cannot pick another one by window
    // activation or state.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        option.palette.setColor(group, QPalette::ButtonText, text);
    }
    painter.drawControl(QStyle::CE_PushButton, option);
    if (hasFocus()) {
        // The style draws no focus on a flat button, and on a raised one only in some looks:
        // a dotted ring in the text's colour shows it the same way everywhere.
        QPen pen(text, 1, Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Leaves 3 pixels on each side: a one-pixel pen draws one pixel past width and height, so
        // on a 100 by 30 button the ring covers x 3 to 96 and y 3 to 26.
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void CViewButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Only unmodified Return or Enter clicks here; any other key, or one with a modifier, goes
        // to QPushButton.
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CViewButton::enterEvent(QEnterEvent* event) {
    if (m_semiFlat) {
        setFlat(false);
    }
    QPushButton::enterEvent(event);
}

void CViewButton::leaveEvent(QEvent* event) {
    if (m_semiFlat) {
        setFlat(true);
    }
    QPushButton::leaveEvent(event);
}
