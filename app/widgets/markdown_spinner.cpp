#include "widgets/markdown_spinner.h"

#include <QPainter>
#include <QTimerEvent>

MarkdownSpinner::MarkdownSpinner(QWidget *parent) : QWidget(parent)
{
    setFixedSize(36, 36);
}

void MarkdownSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(4, 4, 28, 28), -m_angle * 16, 270 * 16);
}

void MarkdownSpinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return;
    m_angle = (m_angle + 12) % 360;
    update();
}

void MarkdownSpinner::showEvent(QShowEvent *)
{
    if (!m_timer)
        m_timer = startTimer(33);
}

void MarkdownSpinner::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}
