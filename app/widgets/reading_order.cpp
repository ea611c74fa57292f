#include "widgets/reading_order.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

namespace {

bool stopsTab(const QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); }

void collectLayout(QLayout *layout, QList<QWidget *> &out);

void collectWidget(QWidget *w, QList<QWidget *> &out)
{
    if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
        if (stopsTab(scroll))
            out.append(scroll);
        if (scroll->widget())
            collectWidget(scroll->widget(), out);
        return;
    }
    // A control's own parts (a spin box's field, a combo box's list) are its business.
    if (stopsTab(w)) {
        out.append(w);
        return;
    }
    if (QLayout *layout = w->layout())
        collectLayout(layout, out);
}

void collectLayout(QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            collectWidget(w, out);
        else if (QLayout *inner = item->layout())
            collectLayout(inner, out);
    }
}

} // namespace

namespace ReadingOrder {

QList<QWidget *> controls(QWidget *root)
{
    QList<QWidget *> out;
    if (root && root->layout())
        collectLayout(root->layout(), out);
    return out;
}

void apply(QWidget *root)
{
    const QList<QWidget *> order = controls(root);
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

} // namespace ReadingOrder
