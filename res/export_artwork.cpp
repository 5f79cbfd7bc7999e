// Writes every picture of the program as a PNG file into a folder (default: the current
// one), with the application icon also at 256 pixels for a desktop entry.
//   ordwyn_res_export [folder]
#include <QDir>
#include <QGuiApplication>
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
    return failures == 0 ? 0 : 1;
}
