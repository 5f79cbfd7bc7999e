#include "app/ordwyn_app.h"

#include <QUrl>

#include "app/main_frame.h"
#include "app/ordwyn_doc.h"
#include "app/single_instance.h"
#include "res/ordwyn_resources.h"
#include "ui/ordwyn_view.h"
#include "widgets/shell_services.h"

COrdwynForOpenOfficeApp::COrdwynForOpenOfficeApp(int& argc, char** argv)
    : QApplication(argc, argv) {
    setOrganizationName(QString::fromLatin1(kSettingsOrganisation));
    setApplicationName(QString::fromLatin1(kSettingsApplication));
    // No display name: Qt would add it to every window caption, and the captions are the
    // program's own, exactly as they stand.
    setDesktopFileName(QStringLiteral("ordwyn-writer"));
    setWindowIcon(OrdwynIcon(res::kIdAppIcon));
}

COrdwynForOpenOfficeApp::~COrdwynForOpenOfficeApp() {
    // The frame goes before the application object it depends on.
    m_pMainWnd.reset();
    m_pDocument.reset();
}

bool COrdwynForOpenOfficeApp::InitInstance(LockResult lock) {
    if (lock == LockResult::AlreadyExists) {
        IShellServices::Get().MessageOk(nullptr, QString::fromLatin1(kMsgAnotherInstance));
        return false;
    }
    // Any other failure to take the lock (another user's lock file) lets the program start.

    // The program has no options of its own: a new, empty document, its frame and view.
    m_pDocument = std::make_unique<COrdwynForOpenOfficeDoc>();
    if (!m_pDocument->OnNewDocument()) {
        return false;
    }
    m_pMainWnd = std::make_unique<CMainFrame>();
    m_pMainWnd->ShowAsLeft();
    // Documents named on the command line are listed, as if chosen with Select Files.
    const QStringList documents = DocumentArguments(arguments().mid(1));
    if (!documents.isEmpty()) {
        m_pMainWnd->View()->AddFiles(documents);
    }
    return true;
}

QStringList COrdwynForOpenOfficeApp::DocumentArguments(const QStringList& arguments) {
    QStringList documents;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (url.isLocalFile()) {
                documents << url.toLocalFile();
            }
        } else if (!argument.isEmpty()) {
            documents << argument;
        }
    }
    return documents;
}
