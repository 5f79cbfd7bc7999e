// Dialog layouts are written in dialog units of the dialog's font, as dialog templates
// are. One horizontal unit is a quarter of the font's average character width, one
// vertical unit an eighth of its height; both round to the nearest pixel.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace dlu {

// The dialogs' font: the system's user-interface font at 8 points.
inline QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

struct Base {
    int cx = 4;  // average character width in pixels
    int cy = 8;  // character height in pixels
};

// The average width comes from the 52 letters of the alphabet, rounded as the classic
// dialog manager rounds it.
inline Base BaseOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    Base base;
    base.cx = (letters / 26 + 1) / 2;
    base.cy = metrics.height();
    return base;
}

inline int RoundDiv(int value, int mul, int div) {
    return (value * mul + (value >= 0 ? div / 2 : -div / 2)) / div;
}

inline int X(const Base& b, int x) {
    return RoundDiv(x, b.cx, 4);
}
inline int Y(const Base& b, int y) {
    return RoundDiv(y, b.cy, 8);
}
inline QRect Rect(const Base& b, int x, int y, int w, int h) {
    return QRect(X(b, x), Y(b, y), X(b, w), Y(b, h));
}

// Sets a dialog up as its template says: the caption, a popup frame with caption, system
// menu and close button, the dialogs' font, and a fixed size in dialog units. Returns the
// units of that font, for placing the controls.
inline Base SetUpFromTemplate(QDialog& dialog, const QString& caption, int width, int height) {
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setFont(DialogFont());
    const Base base = BaseOf(dialog.font());
    dialog.setFixedSize(X(base, width), Y(base, height));
    return base;
}

}  // namespace dlu
