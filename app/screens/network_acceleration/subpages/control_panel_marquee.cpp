#include "screens/network_acceleration/subpages/control_panel_marquee.h"

#include "engine/theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr double kPixelsPerSecond = 30;
constexpr double kGap = 50;
constexpr double kStartInset = 10;
constexpr qint64 kPauseMs = 1000;
} // namespace

ControlPanelMarquee::ControlPanelMarquee(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noticeBar"));
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
    m_ticker.setInterval(33);
    connect(&m_ticker, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ControlPanelMarquee::setText(const QString &text)
{
    m_text = text;
    m_clock.restart();
    if (text.isEmpty())
        m_ticker.stop();
    else
        m_ticker.start();
    update();
}

double ControlPanelMarquee::offsetAt(qint64 ms) const
{
    const double distance = fontMetrics().horizontalAdvance(m_text) + kGap;
    const qint64 passMs = qint64(distance / kPixelsPerSecond * 1000);
    const qint64 cycle = passMs + kPauseMs;
    const qint64 inCycle = ms % qMax<qint64>(cycle, 1);
    const double moved = inCycle < passMs ? inCycle * kPixelsPerSecond / 1000.0 : 0;
    return kStartInset - moved;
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
    if (event->button() == Qt::LeftButton)
        Q_EMIT tapped();
}
