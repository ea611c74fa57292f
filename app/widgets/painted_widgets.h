#pragma once
// Small widgets that paint their own rounded backgrounds and borders. A style
// sheet could say the same, but it is parsed for the widget and matched against
// every child when they are polished, which on the first screen alone cost
// several milliseconds of start-up; these read their colours when they paint,
// so a theme change reaches them with the repaint.
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

// A one-line label on a filled rounded rectangle: a circle when the radius is
// half its size.
class BadgeLabel : public QLabel {
public:
    explicit BadgeLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // textColour invalid: the palette's text colour.
    void setBadge(const QColor &fill, const QColor &textColour, qreal radius);
    QColor fill() const { return m_fill; }
    QColor textColour() const { return m_textColour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_textColour;
    qreal m_radius = 0;
};

// A frame with a rounded border in the palette's mid colour, optionally filled
// with a diagonal gradient from the palette's base colour to its window colour.
class RoundedFrame : public QFrame {
public:
    RoundedFrame(qreal radius, bool gradient, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    bool m_gradient;
};

// A one-pixel line in the palette's mid colour: horizontal, inset by margin on
// both sides, or vertical, fading out towards both ends.
class HairLine : public QWidget {
public:
    HairLine(Qt::Orientation orientation, int margin, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation m_orientation;
    int m_margin;
};

// A flat text button on a rounded background, its text left-aligned after a
// padding: clear at rest, greyed under the pointer and while pressed, and
// tinted with the theme's primary colour, with bold text in it, while checked.
class FlatTextButton : public QPushButton {
public:
    FlatTextButton(int padding, qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_padding;
    qreal m_radius;
};

// A tool button framed by a rounded border in the palette's mid colour.
class OutlinedToolButton : public QToolButton {
public:
    explicit OutlinedToolButton(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
