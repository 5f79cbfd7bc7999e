/*
 * Builds a dialog with one check box for each toolbar of the main window, each box tied to that
 * toolbar's visibility. A Reset All button runs the given callback and then ticks every box.
 */
#include "app/customize_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QMainWindow>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

CCustomizeDialog::CCustomizeDialog(QMainWindow* frame, std::function<void()> reset)
    : QDialog(frame) {
    setWindowTitle(QStringLiteral("Customize"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Toolbars:"), this);
    auto* groupLayout = new QVBoxLayout(group);
    QList<QCheckBox*> boxes;
    // The toolbars are read once, here; a toolbar added while the dialog is open gets no box.
    for (QToolBar* toolbar : frame->findChildren<QToolBar*>()) {
        auto* box = new QCheckBox(toolbar->windowTitle(), group);
        box->setChecked(!toolbar->isHidden());
        // The link runs one way: hiding a toolbar from its own menu leaves its box ticked.
        connect(box, &QCheckBox::toggled, toolbar, &QWidget::setVisible);
        groupLayout->addWidget(box);
        boxes << box;
    }
    layout->addWidget(group);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* resetButton =
        buttons->addButton(QStringLiteral("&Reset All"), QDialogButtonBox::ResetRole);
    // Ticking a box emits toggled only when the box was unticked, so each box that was off shows
    // its toolbar through its own connection, even when reset is empty.
    connect(resetButton, &QPushButton::clicked, this, [reset, boxes] {
        if (reset) {
            reset();
        }
        for (QCheckBox* box : boxes) {
            box->setChecked(true);
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
