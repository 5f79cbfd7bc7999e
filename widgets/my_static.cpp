#include "widgets/my_static.h"

#include <QMouseEvent>

CMyStatic::CMyStatic(QWidget* parent) : QLabel(parent) {
    // Moves arrive without a pressed button only while tracking is on.
    setMouseTracking(true);
}

void CMyStatic::mouseMoveEvent(QMouseEvent* event) {
    setCursor(Qt::PointingHandCursor);
    QLabel::mouseMoveEvent(event);
}
