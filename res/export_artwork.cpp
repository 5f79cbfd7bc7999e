// Writes every picture of the program as a PNG file into a folder (default: the current
// one), with the application icon also at 256 pixels for a desktop entry.
//   ordwyn_res_export [folder]
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <cstdio>

#include "res/ordwyn_resources.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    int failures = 0;
    auto save = [&](const QImage& image, const QString& name) {
        if (!image.save(dir.filePath(name))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(dir.filePath(name)));
            ++failures;
        }
    };
    for (int id :
         {128, 310, 312, 313, 314, 316, 317, 318, 319, 320, 321, 323, 57600, 57601, 57603, 57664}) {
        save(OrdwynImage(id), QStringLiteral("ordwyn-%1.png").arg(id));
    }
    save(OrdwynAppIconImage(256), QStringLiteral("ordwyn-writer.png"));

    // One sheet with everything for a quick look: the view's banner as the view puts it
    // together (left part, stretched strip, right end), the About banner and the bottom
    // band, then the icons and button pictures.
    QImage sheet(760, 520, QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    {
        QPainter p(&sheet);
        p.drawImage(0, 0, OrdwynImage(310));
        p.drawImage(QRect(194, 0, 393, 71), OrdwynImage(313));
        p.drawImage(587, 0, OrdwynImage(312));
        p.drawImage(0, 90, OrdwynImage(316));
        p.drawImage(QRect(0, 180, 760, 71), OrdwynImage(323));
        p.drawImage(20, 190, OrdwynImage(314));
        p.drawImage(0, 270, OrdwynAppIconImage(256));
        int x = 270;
        for (int id : {128, 317, 318, 319, 320, 321, 57600, 57601, 57603, 57664}) {
            p.drawImage(x, 280, OrdwynImage(id));
            x += OrdwynImage(id).width() + 12;
        }
        x = 270;
        for (int size : {16, 24, 32, 48, 64, 128}) {
            p.drawImage(x, 340, OrdwynAppIconImage(size));
            x += size + 12;
        }
    }
    save(sheet, QStringLiteral("ordwyn-artwork-sheet.png"));
    return failures == 0 ? 0 : 1;
}
