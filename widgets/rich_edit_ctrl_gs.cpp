#include "widgets/rich_edit_ctrl_gs.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

bool IsBold(const QTextCharFormat& format) {
    return format.fontWeight() >= QFont::Bold;
}

// True when every character in [start, end) is bold. Line breaks between paragraphs carry
// no character format of their own and are not examined.
bool WholeRangeBold(const QTextDocument& document, int start, int end) {
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = fragment.position();
            const int to = from + fragment.length();
            if (to <= start || from >= end) {
                continue;
            }
            if (!IsBold(fragment.charFormat())) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

CRichEditCtrlGS::CRichEditCtrlGS(QWidget* parent) : QTextEdit(parent) {}

void CRichEditCtrlGS::ToggleSelectionBold() {
    QTextCursor cursor = textCursor();
    bool wholeBold;
    if (cursor.hasSelection()) {
        wholeBold = WholeRangeBold(*document(), cursor.selectionStart(), cursor.selectionEnd());
    } else {
        wholeBold = IsBold(cursor.charFormat());
    }
    QTextCharFormat format;
    format.setFontWeight(wholeBold ? QFont::Normal : QFont::Bold);
    if (cursor.hasSelection()) {
        cursor.mergeCharFormat(format);
    } else {
        mergeCurrentCharFormat(format);
    }
}

void CRichEditCtrlGS::SetPlainTextRegular(const QString& text) {
    setTextCursor(QTextCursor(document()));
    setCurrentCharFormat(QTextCharFormat());
    setPlainText(text);
    FitScrollBar();
}

void CRichEditCtrlGS::SetScrollBarWhenCut(bool on) {
    m_scrollBarWhenCut = on;
    FitScrollBar();
}

bool CRichEditCtrlGS::TextEndsWithin() const {
    const QTextDocument* text = document();
    return text->size().height() - text->documentMargin() <= viewport()->height();
}

void CRichEditCtrlGS::FitScrollBar() {
    // Showing or hiding the bar resizes the text, which asks for the fit again.
    if (!m_scrollBarWhenCut || m_fitting) {
        return;
    }
    m_fitting = true;
    // Judged without the bar: with it the text is narrower and may need it still.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setTextWidth(viewport()->width());
    if (!TextEndsWithin()) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    m_fitting = false;
}

void CRichEditCtrlGS::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    FitScrollBar();
}

void CRichEditCtrlGS::ToggleBold(int first, int count) {
    QTextCursor cursor(document());
    cursor.setPosition(first);
    cursor.setPosition(first + count, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ToggleSelectionBold();
    // Bold text is wider and may need another line.
    FitScrollBar();
}
