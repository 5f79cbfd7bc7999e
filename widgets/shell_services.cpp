#include "widgets/shell_services.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>

namespace {

// Turns a chooser filter written as "Description|pattern|...||" into Qt's
// "Description (pattern);;..." form. A filter without '|' is taken as Qt's form already.
QString ToQtFilter(const QString& filter) {
    if (!filter.contains(QLatin1Char('|'))) {
        return filter;
    }
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

// A file or folder goes to the first opener of the desktop that is installed: the
// freedesktop one every desktop provides, then those of single desktops. Qt's own look-up
// falls back to a web browser for a document, and a folder or a document in a browser is
// no way to reach it.
bool OpenLocal(const QString& path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    struct Opener {
        const char* program;
        const char* verb;  // a first argument before the path, or null
    };
    static constexpr Opener kOpeners[] = {{"xdg-open", nullptr}, {"gio", "open"},
                                          {"kde-open", nullptr}, {"kde-open5", nullptr},
                                          {"exo-open", nullptr}, {"gnome-open", nullptr}};
    for (const Opener& opener : kOpeners) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(opener.program));
        if (program.isEmpty()) {
            continue;
        }
        QStringList arguments;
        if (opener.verb != nullptr) {
            arguments << QString::fromLatin1(opener.verb);
        }
        arguments << path;
        return QProcess::startDetached(program, arguments);
    }
    return false;
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

class CRealShellServices final : public IShellServices {
public:
    void MessageOk(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppMessageCaption), text,
                        QMessageBox::Ok, parent);
        box.exec();
    }

    bool AskYesNo(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppMessageCaption), text,
                        QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
    }

    QStringList ChooseFiles(QWidget* parent, const QString& title, const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, title, QString(), ToQtFilter(filter));
    }

    QString ChooseFolder(QWidget* parent, const QString& title) override {
        return QFileDialog::getExistingDirectory(parent, title);
    }

    int ExecDialog(QDialog& dialog) override { return dialog.exec(); }

    bool Open(const QUrl& target) override {
        if (target.isLocalFile()) {
            return OpenLocal(target.toLocalFile());
        }
        return QDesktopServices::openUrl(target);
    }
};

CRealShellServices g_realServices;
std::atomic<IShellServices*> g_installedServices{nullptr};

}  // namespace

IShellServices& IShellServices::Get() {
    IShellServices* installed = g_installedServices.load();
    return installed != nullptr ? *installed : g_realServices;
}

void IShellServices::Install(IShellServices* services) {
    g_installedServices.store(services);
}

QString NoOpenerMessage(const QString& path) {
    return QStringLiteral(
               "No program was found to open %1\nOpen it from your file manager, or install "
               "one that opens it (xdg-open, from the package xdg-utils, serves every desktop).")
        .arg(path);
}

void OpenOrExplain(QWidget* parent, const QString& path) {
    IShellServices& shell = IShellServices::Get();
    if (!shell.Open(QUrl::fromLocalFile(path))) {
        shell.MessageOk(parent, NoOpenerMessage(path));
    }
}
