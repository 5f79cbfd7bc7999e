// The program's artwork, looked up by resource id. Every picture is drawn in code, so
// the program ships no image files; export_artwork writes them out as PNG files when a
// desktop entry or a reviewer needs them.
//
// Id    Size (px)          Picture
// 128   16..256 (icon)     application icon: a page with a bandage across it
// 310   194 x 71           view banner, left part with the product name
// 312   173 x 71           view banner, right end
// 313   173 x 71           view banner, middle strip (stretched horizontally)
// 314   48 x 48            picture beside the guide pane
// 316   363 x 71           About box banner
// 317   24 x 24 (alpha)    Next button
// 318   24 x 24 (alpha)    Back button
// 319   24 x 24 (alpha)    Remove Files button
// 320   24 x 24 (alpha)    Exit button
// 321   24 x 24 (alpha)    Select Files button
// 323   173 x 71           bottom band (stretched horizontally)
// 57600 16 x 16 (alpha)    toolbar: Select Files
// 57601 16 x 16 (alpha)    toolbar: Remove Files
// 57603 16 x 16 (alpha)    toolbar: Repair
// 57664 16 x 16 (alpha)    toolbar: About
//
// Every picture can be drawn at any device pixel ratio: at a ratio of 2 a 24 x 24 picture
// is 48 x 48 pixels with that ratio set, drawn by the same code, so it stays as crisp as the
// text beside it. Drawing needs a running QGuiApplication (for the fonts); pixmaps and
// icons are made on the user-interface thread. Each picture is drawn once per ratio and
// kept.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

namespace res {

inline constexpr int kIdAppIcon = 128;
inline constexpr int kIdViewBannerLeft = 310;
inline constexpr int kIdViewBannerRight = 312;
inline constexpr int kIdViewBannerStrip = 313;
inline constexpr int kIdGuidePicture = 314;
inline constexpr int kIdAboutBanner = 316;
inline constexpr int kIdButtonNext = 317;
inline constexpr int kIdButtonBack = 318;
inline constexpr int kIdButtonRemoveFiles = 319;
inline constexpr int kIdButtonExit = 320;
inline constexpr int kIdButtonSelectFiles = 321;
inline constexpr int kIdBottomBand = 323;
inline constexpr int kIdToolSelectFiles = 57600;
inline constexpr int kIdToolRemoveFiles = 57601;
inline constexpr int kIdToolRepair = 57603;
inline constexpr int kIdToolAbout = 57664;

}  // namespace res

// The device pixel ratios an icon carries a picture for.
inline constexpr qreal kIconRatios[] = {1.0, 1.25, 1.5, 2.0, 3.0};

// The image of a resource id at its own size in logical pixels, drawn at the device pixel
// ratio (which the image carries); a null image for an unknown id.
QImage OrdwynImage(int id, qreal devicePixelRatio = 1.0);
// The same as a pixmap; a null pixmap for an unknown id.
QPixmap OrdwynBitmap(int id, qreal devicePixelRatio = 1.0);
// An icon for a resource id: the application icon at several sizes, or the picture of any
// other id at the ratios of kIconRatios. A null icon for an unknown id.
QIcon OrdwynIcon(int id);
// The application icon drawn at one size (square).
QImage OrdwynAppIconImage(int size);
// The natural size of a resource id's image in logical pixels; an invalid size for an
// unknown id.
QSize OrdwynBitmapSize(int id);
