// Shell services for tests: answers questions and dialogs as the test says, and records
// every call with the thread it came on.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <functional>

#include "widgets/shell_services.h"

class CFakeShellServices : public IShellServices {
public:
    struct Call {
        QString kind;  // "MessageOk", "AskYesNo", "ExecDialog", "Open", ...
        QString text;  // message text, dialog class name, or opened address
        bool onUiThread = false;
    };

    CFakeShellServices() { IShellServices::Install(this); }
    ~CFakeShellServices() override { IShellServices::Install(nullptr); }
    CFakeShellServices(const CFakeShellServices&) = delete;
    CFakeShellServices& operator=(const CFakeShellServices&) = delete;

    // Answers of the test; the defaults answer Yes and close a dialog with Accepted.
    std::function<bool(const QString&)> onAsk = [](const QString&) { return true; };
    std::function<int(QDialog&)> onDialog = [](QDialog&) { return int(QDialog::Accepted); };
    bool openSucceeds = true;  // false: as on a desktop without an opener
    QStringList chosenFiles;
    QString chosenFolder;

    QList<Call> calls;

    void MessageOk(QWidget*, const QString& text) override { Record("MessageOk", text); }
    bool AskYesNo(QWidget*, const QString& text) override {
        Record("AskYesNo", text);
        return onAsk(text);
    }
    QStringList ChooseFiles(QWidget*, const QString& title, const QString&) override {
        Record("ChooseFiles", title);
        return chosenFiles;
    }
    QString ChooseFolder(QWidget*, const QString& title) override {
        Record("ChooseFolder", title);
        return chosenFolder;
    }
    int ExecDialog(QDialog& dialog) override {
        Record("ExecDialog", QString::fromLatin1(dialog.metaObject()->className()));
        return onDialog(dialog);
    }
    bool Open(const QUrl& target) override {
        Record("Open", target.toString());
        return openSucceeds;
    }

    QList<Call> CallsOf(const QString& kind) const {
        QList<Call> found;
        for (const Call& call : calls) {
            if (call.kind == kind) {
                found << call;
            }
        }
        return found;
    }

private:
    void Record(const QString& kind, const QString& text) {
        calls << Call{kind, text, QThread::currentThread() == uiThread};
    }

    QThread* const uiThread = QThread::currentThread();
};
