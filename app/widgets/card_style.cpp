#include "widgets/card_style.h"

#include <QLabel>
#include <QProgressBar>

namespace CardStyle {

QFont monospace(QFont base)
{
    base.setFamily(QStringLiteral("monospace"));
    base.setStyleHint(QFont::Monospace);
    return base;
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QProgressBar *spinner(const QString &name, int width, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(width);
    return bar;
}

} // namespace CardStyle
