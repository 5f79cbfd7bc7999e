// A text label that shows the hand cursor while the mouse moves over it; the About box's
// information text, which acts as a link to the home page.
#pragma once

#include <QLabel>

class CMyStatic : public QLabel {
    Q_OBJECT

public:
    explicit CMyStatic(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
