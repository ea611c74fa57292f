#include "screens/network_acceleration/subpages/control_panel_status_button.h"

#include "engine/theme.h"
#include "widgets/card_style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

namespace {


// 0..1..0 over period ms.
double pingPong(qint64 ms, double period)
{
    const double phase = std::fmod(double(ms), 2 * period) / period;
    return phase <= 1 ? phase : 2 - phase;
}

// The outer ring's radius and pen, and the most the button grows while it
// breathes: the widget holds the ring at its largest, so nothing is cut.
constexpr double kRingRadius = 115;
constexpr double kRingPen = 3;
constexpr double kBreath = 0.06;
constexpr int kSide = int(2 * (kRingRadius + kRingPen / 2) * (1 + kBreath)) + 4;

} // namespace

ControlPanelStatusButton::ControlPanelStatusButton(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusButton"));
    setFixedSize(kSide, kSide);
    connect(&m_ticker, &QTimer::timeout, this, &ControlPanelStatusButton::tick);
    m_since.start();
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab and pressed with Space or Enter, like a push button; a click
    // gives it no focus, so an Enter meant for nothing here cannot turn it.
    setFocusPolicy(Qt::TabFocus);
}

bool ControlPanelStatusButton::tappable() const
{
    return m_state != ProxyConnectionState::connecting && m_state != ProxyConnectionState::disconnecting;
}

void ControlPanelStatusButton::setState(ProxyConnectionState state, const QString &text)
{
    if (state != m_state)
        m_since.restart();
    m_state = state;
    m_text = text;
    // What a screen reader says for it: the state it shows.
    setAccessibleName(text);
    setCursor(tappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateTicker();
    update();
    // The first frame's circles are drawn on a worker while the window is built;
    // later ones, when they are needed.
    if (!m_painted)
        _drawStillAhead();
}

void ControlPanelStatusButton::setScale(double scale)
{
    m_scale = scale;
    update();
}

void ControlPanelStatusButton::updateTicker()
{
    int interval = 0;
    if (isVisible() && !m_covered) {
        if (m_state == ProxyConnectionState::connecting)
            interval = kMotionTickMs;
        else if (m_state == ProxyConnectionState::connected)
            interval = m_since.elapsed() < kConnectedEffectsMs ? kMotionTickMs : 0;
        else
            interval = kBreathTickMs;
    }
    if (interval == 0) {
        m_ticker.stop();
        return;
    }
    if (!m_ticker.isActive() || m_ticker.interval() != interval)
        m_ticker.start(interval);
}

void ControlPanelStatusButton::setCovered(bool covered)
{
    m_covered = covered;
    updateTicker();
    update();
}

void ControlPanelStatusButton::tick()
{
    update();
    // The connected effects end: one last frame at full size, then nothing moves.
    updateTicker();
}

void ControlPanelStatusButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTicker();
}

void ControlPanelStatusButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden with its page or its window (to the tray, minimised): nobody sees it move.
    m_ticker.stop();
}

void ControlPanelStatusButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_stillKey.clear();
}

void ControlPanelStatusButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat() && tappable())
            Q_EMIT tapped();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ControlPanelStatusButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tappable())
        Q_EMIT tapped();
}

QColor ControlPanelStatusButton::stateColour() const
{
    if (m_state == ProxyConnectionState::connected)
        return CardStyle::alertColour();
    const QColor primary = engine::AppTheme::current().primary;
    return primary.isValid() ? primary : QColor(0x3D, 0x7B, 0xFF);
}

ControlPanelStatusButton::Circles ControlPanelStatusButton::circles() const
{
    return {m_state == ProxyConnectionState::connected, stateColour(), palette().color(QPalette::Base)};
}

ControlPanelStatusButton::Look ControlPanelStatusButton::look() const { return {circles(), font(), m_text}; }

void ControlPanelStatusButton::paintCircles(QPainter &p, const Circles &circles, qint64 ms, bool moving)
{
    const QColor &colour = circles.colour;

    QColor ring = colour;
    ring.setAlphaF(circles.connected ? 0.2 : 0.3);
    p.save();
    if (moving)
        p.rotate(360.0 * (ms % 3000) / 3000.0);
    QPen pen(ring, kRingPen);
    if (moving)
        pen.setDashPattern({6, 3});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), kRingRadius, kRingRadius);
    p.restore();

    QColor middle = colour;
    middle.setAlphaF(circles.connected ? 0.1 : 0.2);
    const double middleScale = moving ? 0.95 + 0.1 * pingPong(ms, 1500) : 1.0;
    p.setPen(Qt::NoPen);
    p.setBrush(middle);
    p.drawEllipse(QPointF(0, 0), 90 * middleScale, 90 * middleScale);

    p.setBrush(QColor(0, 0, 0, 25));
    p.drawEllipse(QPointF(0, 3), 61, 61);
    p.setBrush(circles.base);
    p.drawEllipse(QPointF(0, 0), 60, 60);

    const double iconScale = moving ? 0.9 + 0.2 * pingPong(ms, 800) : 1.0;
    p.save();
    p.translate(0, -12);
    p.scale(iconScale, iconScale);
    QPen iconPen(colour, 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(iconPen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(-18, -18, 36, 36), 120 * 16, -240 * 16);
    p.drawLine(QPointF(0, -24), QPointF(0, -4));
    p.restore();
}

void ControlPanelStatusButton::paintText(QPainter &p, const Look &look)
{
    QFont f = look.font;
    f.setBold(true);
    p.setFont(f);
    p.setPen(look.circles.colour);
    p.drawText(QRectF(-58, 18, 116, 24), Qt::AlignCenter, look.text);
}

QImage ControlPanelStatusButton::drawStillCircles(const Circles &circles, qreal ratio)
{
    QImage still(QSize(kSide, kSide) * ratio, QImage::Format_ARGB32_Premultiplied);
    still.setDevicePixelRatio(ratio);
    still.fill(Qt::transparent);
    QPainter p(&still);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kSide / 2.0, kSide / 2.0);
    paintCircles(p, circles, 0, false);
    return still;
}

QString ControlPanelStatusButton::circlesKey(const Circles &circles, qreal ratio)
{
    return QStringLiteral("%1|%2|%3|%4").arg(int(circles.connected)).arg(circles.colour.name(), circles.base.name()).arg(ratio);
}

QString ControlPanelStatusButton::stillKey(const Look &look, qreal ratio)
{
    return circlesKey(look.circles, ratio) + QLatin1Char('|') + look.text + QLatin1Char('|') + look.font.key();
}

void ControlPanelStatusButton::_drawStillAhead()
{
    const Circles now = circles();
    const qreal ratio = devicePixelRatioF();
    const QString key = circlesKey(now, ratio);
    if (key == m_aheadKey)
        return;
    m_aheadKey = key;
    // The worker gets only what it draws: colours, no font.
    m_stillAhead = QtConcurrent::run([now, ratio] { return drawStillCircles(now, ratio); });
}

const QPixmap &ControlPanelStatusButton::stillPicture()
{
    const Look now = look();
    const qreal ratio = devicePixelRatioF();
    const QString key = stillKey(now, ratio);
    if (key == m_stillKey && !m_still.isNull())
        return m_still;
    m_stillKey = key;
    const bool ahead = m_stillAhead.isValid() && m_aheadKey == circlesKey(now.circles, ratio);
    QImage still = ahead ? m_stillAhead.takeResult() : drawStillCircles(now.circles, ratio);
    m_stillAhead = {};
    m_aheadKey.clear();
    {
        // The text on this thread: drawn on the worker, it would load a second
        // copy of the font there.
        QPainter p(&still);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(kSide / 2.0, kSide / 2.0);
        paintText(p, now);
    }
    m_still = QPixmap::fromImage(std::move(still));
    return m_still;
}

void ControlPanelStatusButton::paintEvent(QPaintEvent *)
{
    m_painted = true;
    const qint64 ms = m_since.elapsed();
    const bool connected = m_state == ProxyConnectionState::connected;
    const bool connecting = m_state == ProxyConnectionState::connecting;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (connecting) {
        // Every layer moves on its own: drawn afresh each frame, for as long as the connect takes.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(m_scale, m_scale);
        const Look now = look();
        paintCircles(p, now.circles, ms, true);
        paintText(p, now);
        return;
    }
    double scale = m_scale;
    if (connected)
        scale *= qMin(1.0, ms / 600.0); // grows in over 0.6 s
    else // in steps, so that it starts, and comes back to, the picture as it is
        scale *= 1 + kBreath * qRound(pingPong(ms, 1600) * kBreathSteps) / kBreathSteps;
    if (scale == 1.0) {
        // Still: the picture as it is.
        p.drawPixmap(QPointF(0, 0), stillPicture());
    } else {
        // The breath, the pop-in and the disconnect's shrink: the picture scaled.
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(scale, scale);
        p.drawPixmap(QPointF(-kSide / 2.0, -kSide / 2.0), stillPicture());
        p.restore();
    }

    if (connected && ms >= 600 && ms < kConnectedEffectsMs) {
        // One shimmer sweep after the pop-in.
        p.translate(width() / 2.0, height() / 2.0);
        const double x = -60 + 120 * (ms - 600) / 800.0;
        QLinearGradient shimmer(x - 20, 0, x + 20, 0);
        shimmer.setColorAt(0, QColor(255, 255, 255, 0));
        shimmer.setColorAt(0.5, QColor(255, 255, 255, 120));
        shimmer.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shimmer);
        p.drawEllipse(QPointF(0, 0), 60, 60);
    }
}
