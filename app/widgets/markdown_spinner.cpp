#include "widgets/markdown_spinner.h"

#include <QAbstractButton>
#include <QHBoxLayout>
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
    // A ring a ninth of the side thick, inset by its thickness (4 in 36 pixels).
    const qreal side = std::min(width(), height());
    const qreal thickness = std::max<qreal>(2, side / 9);
    QPen pen(palette().color(QPalette::Highlight), thickness, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF((width() - side) / 2 + thickness, (height() - side) / 2 + thickness, side - 2 * thickness,
                     side - 2 * thickness),
              -m_angle * 16, 270 * 16);
}

MarkdownSpinner *MarkdownSpinner::inButton(QAbstractButton *button, const QColor &colour, int side)
{
    auto *spinner = new MarkdownSpinner(button);
    spinner->setFixedSize(side, side);
    QPalette palette = spinner->palette();
    palette.setColor(QPalette::Highlight, colour);
    spinner->setPalette(palette);
    spinner->hide();
    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return spinner;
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
