// Shell services for tests: answers every chooser and question from queues set by the test
// and records every call as one line ("MessageOk: text", "Open: url", ...).
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "widgets/shell_services.h"

class FakeShell final : public IShellServices {
public:
    FakeShell() { IShellServices::Install(this); }
    ~FakeShell() override { IShellServices::Install(nullptr); }

    void MessageOk(QWidget*, const QString& text) override {
        calls << QStringLiteral("MessageOk: ") + text;
        if (onMessage) {
            onMessage(text);
        }
    }
    bool AskYesNo(QWidget*, const QString& text) override {
        calls << QStringLiteral("AskYesNo: ") + text;
        if (onAsk) {
            return onAsk(text);
        }
        return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
    }
    QStringList ChooseFiles(QWidget*, const QString& title, const QString& filter) override {
        calls << QStringLiteral("ChooseFiles: ") + title + QStringLiteral(" | ") + filter;
        return fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
    }
    QString ChooseFolder(QWidget*, const QString& title) override {
        calls << QStringLiteral("ChooseFolder: ") + title;
        return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
    }
    int ExecDialog(QDialog& dialog) override {
        calls << QStringLiteral("ExecDialog: ") + dialog.metaObject()->className();
        return onExec ? onExec(dialog) : int(QDialog::Rejected);
    }
    bool Open(const QUrl& target) override {
        calls << QStringLiteral("Open: ") + target.toString();
        return openSucceeds;
    }

    // The recorded calls of one kind, without their prefix.
    QStringList Calls(const QString& kind) const {
        QStringList out;
        const QString prefix = kind + QStringLiteral(": ");
        for (const QString& call : calls) {
            if (call.startsWith(prefix)) {
                out << call.mid(prefix.size());
            }
        }
        return out;
    }

    QStringList calls;
    QList<QStringList> fileAnswers;  // one entry per ChooseFiles; empty list = Cancel
    QStringList folderAnswers;       // one entry per ChooseFolder; empty = Cancel
    QList<bool> yesNoAnswers;        // No when exhausted
    bool openSucceeds = true;        // false: as on a desktop without an opener
    std::function<int(QDialog&)> onExec;
    std::function<void(const QString&)> onMessage;
    std::function<bool(const QString&)> onAsk;  // answers in place of yesNoAnswers
};
