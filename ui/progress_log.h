// The progress log: the read-only, multi-line plain text control in which a batch run
// writes its lines. The lines end in CR LF, which the control shows without the CR, so the
// control keeps the log's exact text beside the shown one.
#pragma once

#include <QPlainTextEdit>
#include <QString>

class CProgressLog : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit CProgressLog(QWidget* parent = nullptr);

    // The exact text, CR LF line ends kept; current also while it is being written (slots of
    // textChanged read it then). Should the text have been changed by other means, the shown
    // text with CR LF line ends.
    QString Text() const;
    // Replaces the whole text.
    void SetText(const QString& text);
    // Adds text at the end; the lines already shown are left as they are.
    void AppendText(const QString& more);

private:
    QString m_text;
    bool m_exact = true;     // m_text is what the control shows
    bool m_writing = false;  // a change of the shown text comes from here
};
