#pragma once
// What assistive tools see of a residential grid: a list whose items are its
// cells (name, place, selected and focused), so the painted cells can be read
// and followed as the keyboard moves through them.
class QAccessibleInterface;
class QObject;
class QString;

namespace ServerGridAccessible {

// The accessibility factory for ServerSelectionGrid; installed once.
QAccessibleInterface *factory(const QString &className, QObject *object);
void install();

} // namespace ServerGridAccessible
