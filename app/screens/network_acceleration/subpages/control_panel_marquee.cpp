#include "screens/network_acceleration/subpages/control_panel_marquee.h"

#include "engine/theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr double kPixelsPerSecond = 30;
constexpr double kGap = 50;
constexpr double kStartInset = 10;
constexpr qint64 kPauseMs = 1000;
constexpr double kAccelerateS = 1.0;
constexpr double kDecelerateS = 0.5;
} // namespace

ControlPanelMarquee::ControlPanelMarquee(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noticeBar"));
    setFixedHeight(30);
    m_ticker.setInterval(33);
    connect(&m_ticker, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ControlPanelMarquee::setText(const QString &text)
{
    m_text = text;
    m_clock.restart();
    // Without a notice the strip is only space: no hand, no tap.
    setCursor(text.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    updateTicker();
    update();
}

void ControlPanelMarquee::updateTicker()
{
    // Hidden with its page or with the window (to the tray), it does not move.
    if (m_text.isEmpty() || !isVisible() || m_covered)
        m_ticker.stop();
    else if (!m_ticker.isActive())
        m_ticker.start();
}

void ControlPanelMarquee::setCovered(bool covered)
{
    m_covered = covered;
    updateTicker();
}

void ControlPanelMarquee::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTicker();
}

void ControlPanelMarquee::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
}

double ControlPanelMarquee::offsetAt(qint64 ms) const
{
    const double distance = fontMetrics().horizontalAdvance(m_text) + kGap;
    // A pass speeds up linearly for 1 s, runs at full speed, and eases out over 0.5 s.
    const double rampDistance = kPixelsPerSecond * (kAccelerateS + kDecelerateS) / 2;
    const double cruiseS = std::max(0.0, (distance - rampDistance) / kPixelsPerSecond);
    const double scale = distance < rampDistance ? distance / rampDistance : 1.0;
    const qint64 passMs = qint64((kAccelerateS + cruiseS + kDecelerateS) * 1000);
    const qint64 cycle = passMs + kPauseMs;
    const double s = double(ms % qMax<qint64>(cycle, 1)) / 1000.0;
    double moved = 0;
    if (s < kAccelerateS) {
        moved = kPixelsPerSecond * s * s / (2 * kAccelerateS);
    } else if (s < kAccelerateS + cruiseS) {
        moved = kPixelsPerSecond * (kAccelerateS / 2 + (s - kAccelerateS));
    } else if (s < kAccelerateS + cruiseS + kDecelerateS) {
        const double u = s - kAccelerateS - cruiseS;
        moved = kPixelsPerSecond * (kAccelerateS / 2 + cruiseS + u - u * u / (2 * kDecelerateS));
    }
    return kStartInset - moved * scale;
}

void ControlPanelMarquee::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter p(this);
    QColor colour = engine::AppTheme::current().primary.isValid() ? engine::AppTheme::current().primary
                                                                  : palette().color(QPalette::WindowText);
    colour.setAlphaF(0.7);
    p.setPen(colour);
    const double x = offsetAt(m_clock.isValid() ? m_clock.elapsed() : 0);
    const double distance = fontMetrics().horizontalAdvance(m_text) + kGap;
    for (double at = x; at < width(); at += distance)
        p.drawText(QPointF(at, (height() + fontMetrics().ascent() - fontMetrics().descent()) / 2.0), m_text);
}

void ControlPanelMarquee::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_text.isEmpty())
        Q_EMIT tapped();
}
