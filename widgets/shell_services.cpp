#include "widgets/shell_services.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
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

    void Open(const QUrl& target) override { QDesktopServices::openUrl(target); }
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
