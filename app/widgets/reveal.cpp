#include "widgets/reveal.h"

#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>

namespace {

// A tenth of the width: the distance the slide starts from.
constexpr qreal kSlideFraction = 0.1;

void start(QWidget *widget, RevealEffect::Motion motion, qreal from, int ms)
{
    // Another effect (a page's cross-fade) stays; the widget then simply appears.
    if (widget->graphicsEffect() && !dynamic_cast<RevealEffect *>(widget->graphicsEffect()))
        return;
    auto *effect = new RevealEffect(motion, from, widget);
    widget->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(widget);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<RevealEffect> guard(effect);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect, [effect](const QVariant &value) {
        effect->setProgress(value.toReal());
    });
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, guard] {
        // Painting through the effect costs a pixmap per frame: the widget paints directly again.
        if (guard && widget->graphicsEffect() == guard.data())
            widget->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

RevealEffect::RevealEffect(Motion motion, qreal from, QObject *parent) : QGraphicsEffect(parent), m_motion(motion), m_from(from) {}

void RevealEffect::setProgress(qreal progress)
{
    m_progress = qBound(0.0, progress, 1.0);
    update();
}

QRectF RevealEffect::boundingRectFor(const QRectF &rect) const
{
    // The slide starts left of the widget's own rectangle.
    if (m_motion == SlideFromLeft)
        return rect.adjusted(-rect.width() * kSlideFraction, 0, 0, 0);
    return rect;
}

void RevealEffect::draw(QPainter *painter)
{
    auto *widget = qobject_cast<QWidget *>(parent());
    if (m_progress >= 1.0 || !widget) {
        drawSource(painter);
        return;
    }
    if (m_progress <= 0.0)
        return;
    // Only the part that can be seen: a list in a scroll area is far taller than its
    // viewport, and a picture of all of it each frame would cost more than the frame.
    // A hidden widget being grabbed has no visible region: all of it is drawn.
    const QRect visible = widget->isVisible() ? widget->visibleRegion().boundingRect() & widget->rect() : widget->rect();
    if (visible.isEmpty())
        return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap(visible.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // Inside the effect's own painting, the widget renders itself without the effect.
    widget->render(&pixmap, QPoint(), QRegion(visible), QWidget::DrawChildren);
    painter->save();
    painter->setOpacity(painter->opacity() * m_progress);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_motion == SlideFromLeft) {
        painter->translate(-(1.0 - m_progress) * widget->width() * kSlideFraction, 0);
    } else {
        const qreal scale = m_from + (1.0 - m_from) * m_progress;
        const QPointF centre = QRectF(visible).center();
        painter->translate(centre);
        painter->scale(scale, scale);
        painter->translate(-centre);
    }
    painter->drawPixmap(visible.topLeft(), pixmap);
    painter->restore();
}

namespace reveal {

void fadeSlideIn(QWidget *widget, int ms) { start(widget, RevealEffect::SlideFromLeft, 0, ms); }

void fadeGrowIn(QWidget *widget, int ms, qreal from) { start(widget, RevealEffect::Grow, from, ms); }

} // namespace reveal
