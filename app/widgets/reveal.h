#pragma once
// Entrance animations: a widget fades in while it slides or grows into place.
// They paint through a graphics effect that goes when the animation ends, so the
// widget's geometry, layout and clicks are those of the widget throughout.
#include <QGraphicsEffect>
#include <QWidget>

class RevealEffect : public QGraphicsEffect {
public:
    enum Motion { SlideFromLeft, Grow };
    // from: for Grow, the starting size as a fraction of the full one.
    RevealEffect(Motion motion, qreal from, QObject *parent = nullptr);

    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);
    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    Motion m_motion;
    qreal m_from;
    qreal m_progress = 0;
};

namespace reveal {

// Fades in over ms while sliding in from the left by a tenth of its width.
void fadeSlideIn(QWidget *widget, int ms);
// Fades in over ms while growing from `from` of its size to its full size, about its centre.
void fadeGrowIn(QWidget *widget, int ms, qreal from = 0.95);

} // namespace reveal
