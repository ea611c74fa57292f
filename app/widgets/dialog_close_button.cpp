#include "widgets/dialog_close_button.h"

#include "engine/dialogs.h"
#include "widgets/icons.h"

#include <QToolButton>

QToolButton *dialogCloseButton(QWidget *dialog, const QString &objectName, const QString &tooltip, int iconSize)
{
    auto *close = new QToolButton(dialog);
    close->setObjectName(objectName);
    icons::setIcon(close, QStringLiteral("close"), iconSize);
    close->setToolTip(tooltip);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    engine::Dialogs::markCancel(close);
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] { engine::Dialogs::close(dialog); });
    return close;
}
