// Ordwyn for Writer, the desktop program.
#include <QDialog>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ordwyn_app.h"
#include "app/single_instance.h"
#include "widgets/shell_services.h"

namespace {

// Taken during static initialisation, before any start-up code runs.
const CSingleInstanceLock& g_instanceLock = ProgramInstanceLock();

// With ORDWYN_SHELL_ECHO set, every message box, chooser, dialog and "open" is written to
// standard error as one line and answered at once: Yes/No questions with the variable's
// value ("yes" or anything else for No), choosers with nothing, dialogs with Cancel. Lets a
// script drive the real program without a person.
class CEchoShellServices final : public IShellServices {
public:
    explicit CEchoShellServices(bool answerYes) : m_answerYes(answerYes) {}

    void MessageOk(QWidget*, const QString& text) override { Echo("MessageOk", text); }
    bool AskYesNo(QWidget*, const QString& text) override {
        Echo("AskYesNo", text);
        return m_answerYes;
    }
    QStringList ChooseFiles(QWidget*, const QString& title, const QString&) override {
        Echo("ChooseFiles", title);
        return {};
    }
    QString ChooseFolder(QWidget*, const QString& title) override {
        Echo("ChooseFolder", title);
        return {};
    }
    int ExecDialog(QDialog& dialog) override {
        Echo("ExecDialog", dialog.windowTitle());
        return QDialog::Rejected;
    }
    bool Open(const QUrl& target) override {
        Echo("Open", target.toString());
        return true;
    }

private:
    static void Echo(const char* what, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", what, text.toUtf8().constData());
        std::fflush(stderr);
    }
    bool m_answerYes;
};

}  // namespace

int main(int argc, char** argv) {
    COrdwynForOpenOfficeApp app(argc, argv);

    const char* echo = std::getenv("ORDWYN_SHELL_ECHO");
    CEchoShellServices echoServices(echo != nullptr && std::strcmp(echo, "yes") == 0);
    if (echo != nullptr) {
        IShellServices::Install(&echoServices);
    }

    if (!app.InitInstance(g_instanceLock.Result())) {
        IShellServices::Install(nullptr);
        return 0;
    }
    const int rc = app.exec();
    IShellServices::Install(nullptr);
    return rc;
}
