#pragma once
// The round close button in a dialog's header: it closes the dialog it sits in
// with no result, and Escape presses it where a tap outside does not close
// the dialog.
#include <QString>

class QToolButton;
class QWidget;

QToolButton *dialogCloseButton(QWidget *dialog, const QString &objectName, const QString &tooltip = QString(),
                               int iconSize = 18);
