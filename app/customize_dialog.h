// The "Customize..." dialog (command 126): shows or hides each toolbar of the main window
// and puts them all back in their first places.
#pragma once

#include <QDialog>
#include <functional>

class QMainWindow;

class CCustomizeDialog : public QDialog {
    Q_OBJECT

public:
    // reset puts the toolbars back; the dialog then shows them all as visible.
    CCustomizeDialog(QMainWindow* frame, std::function<void()> reset);
};
