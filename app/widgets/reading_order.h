#pragma once
// Tab in the order a page reads: down its layouts row by row, left to right
// within a row, into the content of its scroll areas where they stand.
#include <QList>

class QWidget;

namespace ReadingOrder {
// The controls under root that Tab stops at, in the order of root's layouts.
QList<QWidget *> controls(QWidget *root);
// Chains them so that Tab goes through them in that order. Widgets built after
// the call, or outside any layout, keep their place.
void apply(QWidget *root);
} // namespace ReadingOrder
