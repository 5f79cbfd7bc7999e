// Everything in the desktop program that would wait for a person or start another program
// goes through this one seam: application message boxes, the file and folder choosers,
// modal dialogs and the shell's "open". The program uses the real services; tests install
// their own to answer and record.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QWidget;

// Caption of every application message box.
inline constexpr char kAppMessageCaption[] = "Ordwyn For Writer";
// The product's home page: the Help menu, the About box and a confirmed close open it.
inline constexpr char kHomePageUrl[] = "https://www.ordwyn.example/";

class IShellServices {
public:
    virtual ~IShellServices() = default;

    // Application message box with an OK button (warning icon).
    virtual void MessageOk(QWidget* parent, const QString& text) = 0;
    // Application message box with Yes and No (question icon); true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;

    // File-open dialog with multiple selection; empty when cancelled.
    virtual QStringList ChooseFiles(QWidget* parent, const QString& title,
                                    const QString& filter) = 0;
    // Folder chooser; empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title) = 0;

    // Shows a dialog modally and returns its result.
    virtual int ExecDialog(QDialog& dialog) = 0;

    // The shell's "open" action (a folder, a file or a web address): the desktop's usual
    // program for it is started. False when no program to open it was found or started.
    virtual bool Open(const QUrl& target) = 0;

    // The services in force: the real ones unless a test installed its own.
    static IShellServices& Get();
    // Installs services (nullptr restores the real ones). Not owned.
    static void Install(IShellServices* services);
};

// Opens a file or folder with the desktop's usual program; when there is none, says so in
// an application message box, with the path, so the user can go there another way.
void OpenOrExplain(QWidget* parent, const QString& path);

// The message OpenOrExplain shows for a path.
QString NoOpenerMessage(const QString& path);
