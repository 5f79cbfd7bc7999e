// Text colours that stay readable on the colour behind them, by the contrast ratio of the
// web's accessibility guidelines (1 for equal colours, 21 for black on white).
#pragma once

#include <QColor>

// The contrast ratio of two colours, from their relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);

// Text at least this far from its background reads well at the sizes the program uses.
inline constexpr double kReadableContrast = 4.5;

// The preferred colour when it reads well on the background; otherwise black or white,
// whichever stands out more.
QColor ReadableOn(const QColor& background, const QColor& preferred);
