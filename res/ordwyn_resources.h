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
// Drawing needs a running QGuiApplication (for the fonts); pixmaps and icons are made on
// the user-interface thread. Each picture is drawn once and kept.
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

// The image of a resource id at its own size; a null image for an unknown id.
QImage OrdwynImage(int id);
// The same as a pixmap; a null pixmap for an unknown id.
QPixmap OrdwynBitmap(int id);
// An icon for a resource id: the application icon at several sizes, or the image of any
// other id. A null icon for an unknown id.
QIcon OrdwynIcon(int id);
// The application icon drawn at one size (square).
QImage OrdwynAppIconImage(int size);
// The natural size of a resource id's image; an invalid size for an unknown id.
QSize OrdwynBitmapSize(int id);
