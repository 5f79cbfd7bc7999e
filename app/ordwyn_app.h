// The application object: starts the program once the single-instance lock has been taken
// (during static initialisation, see main.cpp), and owns the document and the main frame.
#pragma once

#include <QApplication>
#include <memory>

class CMainFrame;
class COrdwynForOpenOfficeDoc;
enum class LockResult : int;

inline constexpr char kMsgAnotherInstance[] = "Another Instance of Ordwyn for Writer is running ";

class COrdwynForOpenOfficeApp : public QApplication {
    Q_OBJECT

public:
    COrdwynForOpenOfficeApp(int& argc, char** argv);
    ~COrdwynForOpenOfficeApp() override;

    // The start-up, given what the single-instance lock reported. False ends the program
    // without a window.
    bool InitInstance(LockResult lock);

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }

    // The documents named on the command line (after Qt has taken its own options): paths
    // as given, file:// addresses as their paths. The desktop entry passes the files a file
    // manager opens with the program this way.
    static QStringList DocumentArguments(const QStringList& arguments);

    // The toolbar and menu images are the 24-bit set.
    const bool m_bHiColorIcons = true;

private:
    std::unique_ptr<COrdwynForOpenOfficeDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainWnd;
};
