#pragma once
// Finders for what the main window shows. A closed dialog lingers hidden until its
// deferred deletion, so only visible widgets count.
#include "engine/app_host.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QString>

namespace ui {

// The visible widget of that name in the main window, or nullptr.
template <typename T = QWidget>
T *visible(const QString &name)
{
    for (T *widget : engine::AppHost::instance().window()->findChildren<T *>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

// The visible dialog button with this text, or nullptr.
inline QAbstractButton *dialogButton(const QString &text)
{
    for (auto *b : engine::AppHost::instance().window()->findChildren<QAbstractButton *>(QStringLiteral("simpleDialogButton")))
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

} // namespace ui
