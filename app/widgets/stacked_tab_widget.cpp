#include "widgets/stacked_tab_widget.h"

#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTextLayout>

namespace {
constexpr int kPadding = 4;
}

StackedTabBar::StackedTabBar(int tabSize, int iconSize, QWidget *parent)
    : QTabBar(parent), m_tabSize(tabSize), m_iconSize(iconSize)
{
    setExpanding(false);
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideNone);
    setIconSize(QSize(iconSize, iconSize));
}

QSize StackedTabBar::tabSizeHint(int) const
{
    return QSize(m_tabSize, m_tabSize);
}

QStringList StackedTabBar::labelLines(int index) const
{
    const QFontMetrics metrics(font());
    const int width = m_tabSize - 2 * kPadding;
    QStringList lines;
    QTextLayout layout(tabText(index), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignHCenter);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest of the label, cut if it still does not fit.
            lines.append(metrics.elidedText(tabText(index).mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.append(tabText(index).mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void StackedTabBar::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    const QFontMetrics metrics(font());
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        if (!option.rect.intersects(rect()))
            continue;
        // The frame of the tab from the style, its contents drawn here.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        const QRect box = option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        const QStringList lines = labelLines(i);
        const int textHeight = int(lines.size()) * metrics.height();
        const int top = box.top() + (box.height() - m_iconSize - 2 - textHeight) / 2;
        const QIcon icon = tabIcon(i);
        if (!icon.isNull())
            icon.paint(&painter, QRect(box.left() + (box.width() - m_iconSize) / 2, top, m_iconSize, m_iconSize));
        painter.setPen(palette().color(i == currentIndex() ? QPalette::Highlight : QPalette::WindowText));
        int y = top + m_iconSize + 2;
        for (const QString &line : lines) {
            painter.drawText(QRect(box.left(), y, box.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, line);
            y += metrics.height();
        }
    }
}

StackedTabWidget::StackedTabWidget(int tabSize, int iconSize, QWidget *parent) : QTabWidget(parent)
{
    setTabBar(new StackedTabBar(tabSize, iconSize, this));
    setUsesScrollButtons(true);
}
