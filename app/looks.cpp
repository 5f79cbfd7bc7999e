/*
 * Maps each look id to a Qt style name and to a palette built from six colours, and puts both in
 * force for the whole application. ColoursFor holds the colour table and PaletteFor expands it
 * into palette roles. ApplyLook picks the style, remembers the last kOffice2007 colour choice in a
 * file-local variable, and sets the palette. That variable is the only state; it lasts for the
 * process and is not stored here.
 */
#include "app/looks.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace looks {

namespace {

// The six colours from which PaletteFor derives a whole palette.
struct Colours {
    QColor window, button, text, base, highlight, highlightedText;
};

// Any id it does not list, known or not, falls to the kOffice2007Blue colours.
Colours ColoursFor(int id) {
    switch (id) {
        case kWindows2000:  // classic grey, navy selection
            return {QColor(212, 208, 200),
                    QColor(212, 208, 200),
                    Qt::black,
                    Qt::white,
                    QColor(10, 36, 106),
                    Qt::white};
        case kOfficeXP:  // flat and light, pale blue selection
            return {QColor(249, 248, 247),
                    QColor(240, 239, 236),
                    Qt::black,
                    Qt::white,
                    QColor(182, 189, 210),
                    Qt::black};
        case kWindowsXP:  // the themed beige of the era, royal blue selection
            return {QColor(236, 233, 216),
                    QColor(244, 243, 238),
                    Qt::black,
                    Qt::white,
                    QColor(49, 106, 197),
                    Qt::white};
        case kOffice2003:  // light blue bars
            return {QColor(221, 235, 251),
                    QColor(195, 218, 249),
                    Qt::black,
                    Qt::white,
                    QColor(255, 238, 194),
                    Qt::black};
        case kVS2005:  // flat and light, warm grey
            return {QColor(240, 239, 232),
                    QColor(234, 232, 220),
                    Qt::black,
                    Qt::white,
                    QColor(193, 210, 238),
                    Qt::black};
        case kOffice2007Black:
            return {QColor(83, 83, 83),    QColor(70, 70, 70),    Qt::white,
                    QColor(245, 245, 245), QColor(255, 215, 104), Qt::black};
        case kOffice2007Silver:
            return {QColor(221, 225, 231), QColor(230, 233, 238),
                    QColor(76, 83, 92),    Qt::white,
                    QColor(255, 215, 104), Qt::black};
        case kOffice2007Aqua:
            return {QColor(204, 224, 238), QColor(211, 230, 242),
                    QColor(32, 61, 90),    Qt::white,
                    QColor(255, 215, 104), Qt::black};
        case kOffice2007Blue:
        default:
            return {QColor(213, 228, 242), QColor(196, 221, 255),
                    QColor(21, 66, 139),   Qt::white,
                    QColor(255, 215, 104), Qt::black};
    }
}

// The colour style of the Office 2007 look; it outlives a switch to another look.
int g_office2007Style = kOffice2007Blue;

}  // namespace

// This relies on the nine ids running without a gap from kWindows2000 to kOffice2007Aqua.
bool IsKnownLook(int id) {
    return id >= kWindows2000 && id <= kOffice2007Aqua;
}

// Only kWindows2000 takes the "Windows" style; every other id, valid or not, takes Fusion.
QString StyleNameFor(int id) {
    return id == kWindows2000 ? QStringLiteral("Windows") : QStringLiteral("Fusion");
}

QPalette PaletteFor(int id) {
    const Colours c = ColoursFor(id);
    // This constructor derives the remaining roles (light, dark, mid, shadow and the like) from
    // the button and window colours.
    QPalette palette(c.button, c.window);
    palette.setColor(QPalette::WindowText, c.text);
    palette.setColor(QPalette::ButtonText, c.text);
    // Text is drawn on Base, which is light in every look, so Text stays black even where c.text
    // is white.
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::AlternateBase, c.window);
    palette.setColor(QPalette::Highlight, c.highlight);
    palette.setColor(QPalette::HighlightedText, c.highlightedText);
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        // Disabled text is greyed according to how dark the window is. For kOffice2007Black the
        // window is (83, 83, 83), its lightness 83 is under 128, and so it gets the lighter grey
        // 150; every other look gets 128.
        palette.setColor(
            QPalette::Disabled, role,
            c.window.lightness() < 128 ? QColor(150, 150, 150) : QColor(128, 128, 128));
    }
    return palette;
}

void ApplyLook(int id) {
    int colours = id;
    // Only the four kOffice2007 ids update the remembered style; ids 210 to 214 leave it alone.
    if (id >= kOffice2007Blue && id <= kOffice2007Aqua) {
        g_office2007Style = id;
    } else if (!IsKnownLook(id)) {
        // For an unknown id, the style is Fusion (from StyleNameFor) and the colours are those of
        // the last kOffice2007 look.
        colours = g_office2007Style;
    }
    const QString styleName = StyleNameFor(id);
    // The style is only created when its name differs, ignoring case, so switching between looks
    // that share Fusion keeps the style object. If the factory returns null, the old style stays,
    // but the palette below is still set.
    if (QApplication::style() == nullptr ||
        QApplication::style()->name().compare(styleName, Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(styleName)) {
            QApplication::setStyle(style);
        }
    }
    QApplication::setPalette(PaletteFor(colours));
}

}  // namespace looks
