#include "screens/network_acceleration/subpages/rule_editor_style.h"

#include "engine/theme.h"
#include "widgets/card_style.h"

#include <QFrame>
#include <QVBoxLayout>

namespace RuleEditorStyle {

QString errorColour()
{
    const QColor error = engine::AppTheme::current().error;
    return error.isValid() ? error.name() : CardStyle::kAlert;
}

QFont sized(QFont font, int points, bool bold)
{
    if (points > 0)
        font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QVBoxLayout *tabColumn(QWidget *tab, QWidget *warning)
{
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(warning);
    return layout;
}

} // namespace RuleEditorStyle
