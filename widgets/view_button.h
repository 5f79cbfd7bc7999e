// The repair view's push buttons. A semi-flat one lies flat on the view's drawing until the
// mouse is over it, then stands raised. Whatever it is drawn on, its text keeps a readable
// colour: the look's button text where that reads well, black or white where it does not
// (a dark look's white text on the view's ivory). A button with the keyboard focus shows a
// dotted ring inside its edge, flat or raised, and Enter presses it as Space does.
#pragma once

#include <QColor>
#include <QPushButton>

class CViewButton : public QPushButton {
    Q_OBJECT

public:
    CViewButton(const QString& text, bool semiFlat, QWidget* parent = nullptr);

    bool IsSemiFlat() const { return m_semiFlat; }
    // The colour the view paints behind the button, seen while it lies flat.
    void SetBackdrop(const QColor& colour);
    // What the text is drawn on now (the backdrop while flat, the look's button colour while
    // raised) and the colour it is drawn in.
    QColor Background() const;
    QColor TextColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_semiFlat;
    QColor m_backdrop;
};
