#include "screens/network_acceleration/subpages/control_panel_status_button.h"

#include "engine/theme.h"
#include "widgets/card_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

const QColor kAlert = CardStyle::alertColour();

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
    m_ticker.setInterval(33);
    connect(&m_ticker, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_ticker.start();
    m_since.start();
    setCursor(Qt::PointingHandCursor);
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
    setCursor(tappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ControlPanelStatusButton::setScale(double scale)
{
    m_scale = scale;
    update();
}

void ControlPanelStatusButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tappable())
        Q_EMIT tapped();
}

void ControlPanelStatusButton::paintEvent(QPaintEvent *)
{
    const qint64 ms = m_since.elapsed();
    const QColor primary = engine::AppTheme::current().primary.isValid() ? engine::AppTheme::current().primary
                                                                          : QColor(0x3D, 0x7B, 0xFF);
    const bool connected = m_state == ProxyConnectionState::connected;
    const bool connecting = m_state == ProxyConnectionState::connecting;
    const QColor colour = connected ? kAlert : primary;

    double scale = m_scale;
    if (connected)
        scale *= qMin(1.0, ms / 600.0); // grows in over 0.6 s
    else if (!connecting)
        scale *= 1.0 + kBreath * pingPong(ms, 1600);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);

    QColor ring = colour;
    ring.setAlphaF(connected ? 0.2 : 0.3);
    p.save();
    if (connecting)
        p.rotate(360.0 * (ms % 3000) / 3000.0);
    QPen pen(ring, kRingPen);
    if (connecting)
        pen.setDashPattern({6, 3});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), kRingRadius, kRingRadius);
    p.restore();

    QColor middle = colour;
    middle.setAlphaF(connected ? 0.1 : 0.2);
    const double middleScale = connecting ? 0.95 + 0.1 * pingPong(ms, 1500) : 1.0;
    p.setPen(Qt::NoPen);
    p.setBrush(middle);
    p.drawEllipse(QPointF(0, 0), 90 * middleScale, 90 * middleScale);

    p.setBrush(QColor(0, 0, 0, 25));
    p.drawEllipse(QPointF(0, 3), 61, 61);
    p.setBrush(palette().color(QPalette::Base));
    p.drawEllipse(QPointF(0, 0), 60, 60);

    if (connected && ms >= 600 && ms < 1400) {
        // One shimmer sweep after the pop-in.
        const double x = -60 + 120 * (ms - 600) / 800.0;
        QLinearGradient shimmer(x - 20, 0, x + 20, 0);
        shimmer.setColorAt(0, QColor(255, 255, 255, 0));
        shimmer.setColorAt(0.5, QColor(255, 255, 255, 120));
        shimmer.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(shimmer);
        p.drawEllipse(QPointF(0, 0), 60, 60);
    }

    const double iconScale = connecting ? 0.9 + 0.2 * pingPong(ms, 800) : 1.0;
    p.save();
    p.translate(0, -12);
    p.scale(iconScale, iconScale);
    QPen iconPen(colour, 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(iconPen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(-18, -18, 36, 36), 120 * 16, -240 * 16);
    p.drawLine(QPointF(0, -24), QPointF(0, -4));
    p.restore();

    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(QRectF(-58, 18, 116, 24), Qt::AlignCenter, m_text);
}
