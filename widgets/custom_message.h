// The completion message box: says that the repairing process is complete and names the
// destination folder as a link that opens the folder.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

class QPushButton;

// The folder link: underlined text in the link colour with the hand cursor, the full path
// as its tooltip.
class CFolderLink : public QLabel {
    Q_OBJECT

public:
    explicit CFolderLink(QWidget* parent = nullptr);
    // Resizes the link to its text on one line plus kPadding pixels on every side.
    void SizeToContent();

    static constexpr int kPadding = 3;
};

class CCustomMessage : public QDialog {
    Q_OBJECT

public:
    explicit CCustomMessage(QWidget* parent = nullptr);

    // The full path to show and to open; set it before showing the dialog.
    QString m_strPath;
    // What the box says above the link; empty for the usual "The repairing process was
    // completed successfully ". A longer message is wrapped, and the box grows to show it
    // whole. Set it before showing the dialog.
    QString m_strMessage;

    // Prepares the link; runs once, when the dialog is first shown.
    bool OnInitDialog();

    // The text the link shows for a path: at most its first 80 characters, followed by
    // "..." in every case.
    static QString LinkText(const QString& path);

    // The link created when the dialog opens (null before).
    CFolderLink* Link() const { return m_link; }

    static constexpr int kLinkId = 100;
    static constexpr int kPlaceholderId = 1002;
    static constexpr int kMaxLinkChars = 80;
    // The band the link is centred in, in pixels of the client area.
    static constexpr int kLinkLeft = 7;
    static constexpr int kLinkBandTop = 25;
    static constexpr int kLinkBandHeight = 75;
    static constexpr char kSuccessMessage[] = "The repairing process was completed successfully ";

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_message = nullptr;      // the message above the link
    QLabel* m_placeholder = nullptr;  // template control 1002; hidden when the dialog opens
    CFolderLink* m_link = nullptr;    // control 100, created when the dialog opens
    QPushButton* m_ok = nullptr;
    bool m_initialised = false;
};
