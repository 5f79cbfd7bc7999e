/*
 * Draws each of the program's pictures in code with QPainter, from one shared palette, and hands
 * them out by resource id. DrawImage maps an id to a drawing function and that id's fixed logical
 * size. Each function starts from NewImage, which sizes the pixels by the device pixel ratio, so
 * the same logical coordinates serve every ratio. OrdwynImage clamps the ratio, draws a picture
 * the first time an (id, ratio) pair is asked for, and keeps it in a map under a mutex.
 * OrdwynBitmap adds QPixmapCache on top, and OrdwynIcon collects pixmaps at the kIconRatios. The
 * application icon skips both caches in OrdwynAppIconImage and OrdwynIcon and is drawn anew at
 * each size.
 */
#include "res/ordwyn_resources.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRadialGradient>
#include <QtMath>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace {

// One calm palette for every picture: deep teal and soft blue, with a warm bandage.
const QColor kTealDark(0x1d, 0x5c, 0x78);
const QColor kTeal(0x2b, 0x7a, 0x99);
const QColor kBlue(0x4a, 0x98, 0xc4);
const QColor kSky(0xd9, 0xec, 0xf4);
const QColor kPage(0xff, 0xff, 0xff);
const QColor kPageEdge(0x7d, 0x93, 0xa1);
const QColor kTextLine(0xb4, 0xc6, 0xd1);
const QColor kBandage(0xf0, 0xcf, 0xa4);
const QColor kBandageEdge(0xc4, 0x98, 0x64);
const QColor kBandagePad(0xfa, 0xec, 0xd8);
const QColor kGreen(0x3f, 0x9a, 0x6b);
const QColor kRed(0xc2, 0x4d, 0x4d);
// The view paints its work area in this ivory; the bottom band starts from it.
const QColor kIvory(255, 255, 240);
const QColor kBandColour(0xcf, 0xe6, 0xee);

// An image of w x h logical pixels drawn at the device pixel ratio: w * dpr x h * dpr
// pixels that a painter addresses in logical pixels, so every picture below is drawn with
// the same code at 1x, 1.5x and 2x.
QImage NewImage(int w, int h, bool alpha, qreal dpr) {
    // qCeil rounds the pixel size up so a fractional ratio never drops the last row or column: 24
    // logical pixels at 1.25 give 30 pixels, and 71 at 1.5 give 106.5, so 107.
    QImage image(qCeil(w * dpr), qCeil(h * dpr),
                 alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    // QImage leaves new pixel data unset, so opaque images start filled with kTeal and alpha
    // images start fully transparent.
    image.fill(alpha ? QColor(Qt::transparent) : kTeal);
    return image;
}

// A page with a folded corner, a few lines of text and a bandage across it, inside r.
void DrawMendedPage(QPainter& p, const QRectF& r, bool withBandage = true) {
    // The page takes 74% of r's width and 92% of its height, centred in r. The fold is 28% of the
    // page width. The pen is at least 1, so a 16-pixel toolbar page, where r is 13.76 wide, gets
    // 1.0 rather than 0.344.
    const qreal w = r.width() * 0.74;
    const qreal h = r.height() * 0.92;
    const QRectF page(r.center().x() - w / 2, r.center().y() - h / 2, w, h);
    const qreal fold = w * 0.28;
    const qreal pen = std::max<qreal>(1.0, r.width() / 40.0);

    // The outline cuts off the top right corner along a diagonal; the triangle drawn next fills
    // that cut in kSky with the same pen.
    QPainterPath outline;
    outline.moveTo(page.topLeft());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.bottomRight());
    outline.lineTo(page.bottomLeft());
    outline.closeSubpath();
    p.setPen(QPen(kPageEdge, pen));
    p.setBrush(kPage);
    p.drawPath(outline);

    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(kSky);
    p.drawPath(corner);

    // Only pages whose r is at least 20 wide get text lines; the 16 and 24 pixel buttons, with r
    // 13.76 and 20.64 wide, split on either side of this.
    if (r.width() >= 20) {
        p.setPen(
            QPen(kTextLine, std::max<qreal>(1.0, r.width() / 32.0), Qt::SolidLine, Qt::RoundCap));
        const qreal left = page.left() + w * 0.16;
        for (int i = 0; i < 5; ++i) {
            // Five lines start below the fold and step down by 13% of the page height. Odd lines
            // (i = 1, 3) stop 30% of the width short of the right edge instead of 16%, so their
            // ends look ragged.
            const qreal y = page.top() + fold + h * 0.1 + i * h * 0.13;
            const qreal right = page.right() - w * (i % 2 ? 0.3 : 0.16);
            p.drawLine(QPointF(left, y), QPointF(right, y));
        }
    }

    if (!withBandage) {
        return;
    }
    // save and restore keep the translate and rotate from leaking back; PageButton goes on to draw
    // its badge with the same painter in untransformed coordinates.
    p.save();
    // The bandage is centred 8% of the page height below the page centre and rotated by -35
    // degrees, which on Qt's y-down image turns it anticlockwise.
    p.translate(page.center() + QPointF(0, h * 0.08));
    p.rotate(-35);
    const qreal bl = w * 1.15;
    // The band is 15% longer than the page is wide, so it overhangs both sides. Its height never
    // drops below 3 logical pixels, and its ends are fully round because the corner radius is half
    // that height.
    const qreal bh = std::max<qreal>(3.0, h * 0.24);
    const QRectF band(-bl / 2, -bh / 2, bl, bh);
    p.setPen(QPen(kBandageEdge, pen));
    p.setBrush(kBandage);
    p.drawRoundedRect(band, bh / 2, bh / 2);
    const QRectF pad(-bl * 0.17, -bh * 0.36, bl * 0.34, bh * 0.72);
    p.setPen(Qt::NoPen);
    p.setBrush(kBandagePad);
    p.drawRoundedRect(pad, bh * 0.15, bh * 0.15);
    // Pads of at least 40 get eight dots: two columns on each side at 28% and 36% of the band
    // length from the centre, each column with two rows.
    if (r.width() >= 40) {
        p.setBrush(kBandageEdge);
        const qreal dot = bh * 0.07;
        for (int side : {-1, 1}) {
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    const QPointF c(side * (bl * 0.28 + i * bl * 0.08), (j - 0.5) * bh * 0.4);
                    p.drawEllipse(c, dot, dot);
                }
            }
        }
    }
    p.restore();
}

// At 32 and above, the page sits on a radial badge inside a rect of 64% by 72% of the icon. At 32
// that rect is (5.76, 4.48, 20.48, 23.04), just wide enough for text lines. Below 32 the page
// fills the whole square.
QImage AppIcon(int size, qreal dpr) {
    QImage image = NewImage(size, size, true, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    if (size >= 32) {
        // A soft round badge behind the page.
        QRadialGradient glow(QPointF(s * 0.45, s * 0.4), s * 0.6);
        glow.setColorAt(0, kBlue.lighter(130));
        glow.setColorAt(1, kTeal);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
        DrawMendedPage(p, QRectF(s * 0.18, s * 0.14, s * 0.64, s * 0.72));
    } else {
        DrawMendedPage(p, QRectF(0, 0, s, s));
    }
    return image;
}

// The banner background: a vertical gradient with a light rule at the bottom. It is the
// same in every column, so a strip of it can be stretched sideways without showing.
void FillBannerBackground(QPainter& p, int w, int h) {
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, kTeal);
    g.setColorAt(1, kTealDark);
    p.fillRect(0, 0, w, h, g);
    // The rule is three rows at the bottom, and the second fill paints over the last of them: at h
    // = 71, rows 68 and 69 are kBlue and row 70 is kSky.
    p.fillRect(0, h - 3, w, 3, kBlue);
    p.fillRect(0, h - 1, w, 1, kSky);
}

// The name is bottom-aligned in the top 58% of the box. The subtitle uses half the pixel size and
// sits 2 pixels below it. In AboutBanner the name is 28 pixels, the subtitle 14, and the split
// falls at 6 + 33.64.
void DrawProductName(QPainter& p, const QRectF& box, qreal nameSize, const QString& subtitle) {
    QFont name;
    name.setPixelSize(static_cast<int>(nameSize));
    name.setBold(true);
    p.setFont(name);
    p.setPen(Qt::white);
    const QRectF top(box.left(), box.top(), box.width(), box.height() * 0.58);
    p.drawText(top, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Ordwyn"));
    QFont sub;
    sub.setPixelSize(static_cast<int>(nameSize * 0.5));
    p.setFont(sub);
    p.setPen(kSky);
    const QRectF bottom(box.left(), top.bottom() + 2, box.width(), box.height() - top.height());
    p.drawText(bottom, Qt::AlignLeft | Qt::AlignTop, subtitle);
}

QImage AboutBanner(qreal dpr) {
    QImage image = NewImage(363, 71, false, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    FillBannerBackground(p, 363, 71);
    // Quiet rings at the right end.
    p.setBrush(Qt::NoBrush);
    // There are four rings centred at (330, 20). Their alpha falls 40, 32, 24, 16 as their radius
    // grows 30, 46, 62, 78. The image edge clips the larger ones.
    for (int i = 0; i < 4; ++i) {
        QColor c = kSky;
        c.setAlpha(40 - i * 8);
        p.setPen(QPen(c, 6));
        p.drawEllipse(QPointF(330, 20), 30 + i * 16, 30 + i * 16);
    }
    DrawMendedPage(p, QRectF(12, 8, 54, 54));
    DrawProductName(p, QRectF(76, 6, 280, 58), 28,
                    QStringLiteral("For Writer  \u2022  document recovery"));
    return image;
}

QImage ViewBannerLeft(qreal dpr) {
    QImage image = NewImage(194, 71, false, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    FillBannerBackground(p, 194, 71);
    DrawMendedPage(p, QRectF(8, 9, 52, 52));
    DrawProductName(p, QRectF(66, 6, 126, 58), 26, QStringLiteral("for Writer"));
    return image;
}

QImage ViewBannerRight(qreal dpr) {
    QImage image = NewImage(173, 71, false, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    FillBannerBackground(p, 173, 71);
    // The clip stops at row 68, so the rings never cover the three-row rule that
    // FillBannerBackground drew at the bottom.
    p.setClipRect(0, 0, 173, 68);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        QColor c = kSky;
        c.setAlpha(48 - i * 8);
        p.setPen(QPen(c, 5));
        p.drawEllipse(QPointF(150, 12), 22 + i * 15, 22 + i * 15);
    }
    return image;
}

// The strip holds only the background, with nothing that varies across a row, so it can be
// stretched to any width between the left part and the right end.
QImage ViewBannerStrip(qreal dpr) {
    QImage image = NewImage(173, 71, false, dpr);
    QPainter p(&image);
    FillBannerBackground(p, 173, 71);
    return image;
}

// The band behind the guide pane: ivory at the top edge, fading into a light sky colour.
QImage BottomBand(qreal dpr) {
    QImage image = NewImage(173, 71, false, dpr);
    QPainter p(&image);
    // The ivory fades to kBandColour over the first 10 rows and the rest is solid. The blue line
    // on row 9 is drawn last, over the gradient's final row.
    QLinearGradient g(0, 0, 0, 10);
    g.setColorAt(0, kIvory);
    g.setColorAt(1, kBandColour);
    p.fillRect(0, 0, 173, 10, g);
    p.fillRect(0, 10, 173, 61, kBandColour);
    p.fillRect(0, 9, 173, 1, kBlue);
    return image;
}

// Drawn on the band's colour, beside the guide text: a round "i" sign.
QImage GuidePicture(qreal dpr) {
    QImage image = NewImage(48, 48, false, dpr);
    // Unlike the other opaque pictures, this one is refilled with the band's colour, so the
    // corners outside the circle match the band it is drawn on.
    image.fill(kBandColour);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(19, 17), 26);
    g.setColorAt(0, kBlue.lighter(125));
    g.setColorAt(1, kTeal);
    p.setPen(QPen(kTealDark, 1.5));
    p.setBrush(g);
    p.drawEllipse(QRectF(4, 4, 40, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // A white dot above a rounded stem, both 6 wide and centred at x = 24, forms the "i".
    p.drawEllipse(QRectF(21, 11, 6, 6));
    p.drawRoundedRect(QRectF(21, 20, 6, 17), 2, 2);
    return image;
}

// A round badge with an arrow pointing left or right.
QImage ArrowButton(int size, bool right, const QColor& colour, qreal dpr) {
    QImage image = NewImage(size, size, true, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
    QPainterPath arrow;
    // d flips every x offset, so one path gives both directions. The shaft runs from 0.26 s behind
    // the centre, and the head ends 0.28 s ahead of it.
    const qreal d = right ? 1 : -1;
    const QPointF c(s / 2, s / 2);
    arrow.moveTo(c + QPointF(-d * s * 0.26, -s * 0.08));
    arrow.lineTo(c + QPointF(0, -s * 0.08));
    arrow.lineTo(c + QPointF(0, -s * 0.24));
    arrow.lineTo(c + QPointF(d * s * 0.28, 0));
    arrow.lineTo(c + QPointF(0, s * 0.24));
    arrow.lineTo(c + QPointF(0, s * 0.08));
    arrow.lineTo(c + QPointF(-d * s * 0.26, s * 0.08));
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return image;
}

// A page with a small round sign in its lower right corner: plus, minus or none.
enum class Sign { None, Plus, Minus };
QImage PageButton(int size, Sign sign, bool bandage, qreal dpr) {
    QImage image = NewImage(size, size, true, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The page uses the left 86% of the square. The sign badge spans 0.5 s to 0.98 s in both
    // directions, so it overlaps the page's lower right corner.
    DrawMendedPage(p, QRectF(0, 0, s * 0.86, s), bandage);
    if (sign == Sign::None) {
        return image;
    }
    const QColor colour = sign == Sign::Plus ? kGreen : kRed;
    const QRectF badge(s * 0.5, s * 0.5, s * 0.48, s * 0.48);
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(colour);
    p.drawEllipse(badge);
    // s / 10 gives a stroke of 1.6 at 16 pixels and 2.4 at 24, both above the 1.5 floor. The arm
    // is 26% of the badge width, so at 24 the badge is 11.52 wide and the arm is about 3.
    p.setPen(QPen(Qt::white, std::max<qreal>(1.5, s / 10.0), Qt::SolidLine, Qt::RoundCap));
    const QPointF c = badge.center();
    const qreal arm = badge.width() * 0.26;
    p.drawLine(c - QPointF(arm, 0), c + QPointF(arm, 0));
    if (sign == Sign::Plus) {
        p.drawLine(c - QPointF(0, arm), c + QPointF(0, arm));
    }
    return image;
}

// The Exit button: a power sign on a soft red badge.
QImage ExitButton(int size, qreal dpr) {
    QImage image = NewImage(size, size, true, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(kRed.darker(130), 1));
    p.setBrush(kRed);
    p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
    p.setPen(QPen(Qt::white, s / 11.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(s * 0.27, s * 0.29, s * 0.46, s * 0.46);
    // Qt gives arc angles in sixteenths of a degree. Starting at 120 degrees and running 300
    // leaves a gap from 60 to 120 degrees, centred at the top, where the vertical stroke stands.
    p.drawArc(ring, 120 * 16, 300 * 16);
    p.drawLine(QPointF(s / 2, s * 0.2), QPointF(s / 2, s * 0.48));
    return image;
}

QImage AboutTool(int size, qreal dpr) {
    QImage image = NewImage(size, size, true, dpr);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(kTealDark, 1));
    p.setBrush(kBlue);
    // Insetting the circle by half a pixel keeps the 1-pixel pen inside the image.
    p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(s * 0.43, s * 0.18, s * 0.14, s * 0.14));
    p.drawRect(QRectF(s * 0.43, s * 0.4, s * 0.14, s * 0.42));
    return image;
}

}  // namespace

// This draws at ratio 1 and keeps nothing, so each call draws the icon again.
QImage OrdwynAppIconImage(int size) {
    return AppIcon(size, 1.0);
}

namespace {

// Buttons are drawn at 24 and toolbar pictures at 16. Any other id gives a null QImage, and
// OrdwynImage keeps that null image like any other result.
QImage DrawImage(int id, qreal dpr) {
    switch (id) {
        case res::kIdAppIcon:
            return AppIcon(32, dpr);
        case res::kIdViewBannerLeft:
            return ViewBannerLeft(dpr);
        case res::kIdViewBannerRight:
            return ViewBannerRight(dpr);
        case res::kIdViewBannerStrip:
            return ViewBannerStrip(dpr);
        case res::kIdGuidePicture:
            return GuidePicture(dpr);
        case res::kIdAboutBanner:
            return AboutBanner(dpr);
        case res::kIdButtonNext:
            return ArrowButton(24, true, kTeal, dpr);
        case res::kIdButtonBack:
            return ArrowButton(24, false, kTeal, dpr);
        case res::kIdButtonRemoveFiles:
            return PageButton(24, Sign::Minus, false, dpr);
        case res::kIdButtonExit:
            return ExitButton(24, dpr);
        case res::kIdButtonSelectFiles:
            return PageButton(24, Sign::Plus, false, dpr);
        case res::kIdBottomBand:
            return BottomBand(dpr);
        case res::kIdToolSelectFiles:
            return PageButton(16, Sign::Plus, false, dpr);
        case res::kIdToolRemoveFiles:
            return PageButton(16, Sign::Minus, false, dpr);
        case res::kIdToolRepair:
            return PageButton(16, Sign::None, true, dpr);
        case res::kIdToolAbout:
            return AboutTool(16, dpr);
        default:
            return QImage();
    }
}

// Ratios outside a sensible range are drawn at the nearest one inside it.
qreal SaneRatio(qreal dpr) {
    // For example, 0.25 becomes 1.0, 12 becomes 8.0, and NaN fails both comparisons and so becomes
    // 1.0.
    return dpr >= 0.5 && dpr <= 8.0 ? dpr : (dpr > 8.0 ? 8.0 : 1.0);
}

}  // namespace

// Each picture is drawn once for each device pixel ratio; the view paints its banner on
// every repaint.
QImage OrdwynImage(int id, qreal devicePixelRatio) {
    const qreal dpr = SaneRatio(devicePixelRatio);
    // The function-local statics and the mutex let any thread call this. The map gains one entry
    // for each distinct clamped (id, ratio) pair and never loses one. Keys compare exactly, so 1.5
    // and 1.5000001 are drawn separately.
    static std::mutex mutex;
    static std::map<std::pair<int, qreal>, QImage> drawn;
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = drawn.find({id, dpr});
    if (it == drawn.end()) {
        // Drawing happens under the lock, so two threads asking for the same pair at once still
        // draw it only once.
        it = drawn.emplace(std::make_pair(id, dpr), DrawImage(id, dpr)).first;
    }
    return it->second;
}

// This takes the picture at ratio 1, where its pixel size equals its logical size.
QSize OrdwynBitmapSize(int id) {
    const QImage image = OrdwynImage(id);
    return image.isNull() ? QSize() : image.size();
}

QPixmap OrdwynBitmap(int id, qreal devicePixelRatio) {
    const qreal dpr = SaneRatio(devicePixelRatio);
    // The key carries the clamped ratio. If QPixmapCache has dropped the entry, the pixmap is
    // converted again from the kept QImage rather than redrawn.
    const QString key = QStringLiteral("ordwyn-bitmap-%1@%2").arg(id).arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    const QImage image = OrdwynImage(id, dpr);
    // A null image is never put in QPixmapCache, so an unknown id goes back to OrdwynImage on
    // every call.
    if (image.isNull()) {
        return QPixmap();
    }
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon OrdwynIcon(int id) {
    QIcon icon;
    // The application icon gets seven sizes at ratio 1, drawn on every call without using either
    // cache.
    if (id == res::kIdAppIcon) {
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            icon.addPixmap(QPixmap::fromImage(AppIcon(size, 1.0)));
        }
        return icon;
    }
    // The picture at each ratio a screen commonly has; the icon picks the one that fits.
    for (qreal dpr : kIconRatios) {
        // Only an unknown id gives a null pixmap, and it does so at the first ratio, so the caller
        // gets a null icon rather than a partly filled one.
        const QPixmap pixmap = OrdwynBitmap(id, dpr);
        if (pixmap.isNull()) {
            return QIcon();
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}
