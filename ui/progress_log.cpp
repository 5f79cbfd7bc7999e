#include "ui/progress_log.h"

#include <QTextCursor>
#include <QTextDocument>

namespace {

QString Shown(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

CProgressLog::CProgressLog(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Long lines (a losses line, a deep path) wrap at the control's edge: what was lost must
    // be seen without scrolling sideways. A path without blanks breaks anywhere.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Nobody can undo a log line; without the history, appending keeps no copy of each line.
    setUndoRedoEnabled(false);
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_writing) {
            m_exact = false;
        }
    });
}

QString CProgressLog::Text() const {
    if (m_exact) {
        return m_text;
    }
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void CProgressLog::SetText(const QString& text) {
    m_text = text;
    m_exact = true;
    m_writing = true;
    setPlainText(Shown(text));
    m_writing = false;
}

void CProgressLog::AppendText(const QString& more) {
    // A CR that ends the text and an LF that starts the addition form one line end, which
    // the control shows as one break: only a new text shown whole gets that right.
    if (!m_exact || (m_text.endsWith(QLatin1Char('\r')) && more.startsWith(QLatin1Char('\n')))) {
        SetText(Text() + more);
        return;
    }
    m_text += more;
    m_writing = true;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(Shown(more));
    m_writing = false;
}
