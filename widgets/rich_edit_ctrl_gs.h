// The guide pane's control: a rich text box with one added operation that emboldens the
// current selection.
#pragma once

#include <QTextEdit>

class CRichEditCtrlGS : public QTextEdit {
    Q_OBJECT

public:
    explicit CRichEditCtrlGS(QWidget* parent = nullptr);

    // Works on the current selection: when every character of it is bold it becomes
    // normal; otherwise (partly bold or not bold at all) all of it becomes bold. With no
    // selection the same rule applies to the format at the cursor.
    void ToggleSelectionBold();

    // Replaces the whole text with plain text in the regular format. (setPlainText alone
    // gives the new text the format at the cursor, which may be bold from an earlier
    // range.)
    void SetPlainTextRegular(const QString& text);

    // Selects characters [first, first + count) of the text, each line break counting as
    // one character, and applies ToggleSelectionBold.
    void ToggleBold(int first, int count);

    // With this on, the vertical scroll bar shows only while the text's last line does not
    // end within the control (the margin below it may be cut), so a text longer than the
    // control can still be read whole.
    void SetScrollBarWhenCut(bool on);
    // True when the text's last line ends within the control.
    bool TextEndsWithin() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitScrollBar();
    bool m_scrollBarWhenCut = false;
    bool m_fitting = false;
};
