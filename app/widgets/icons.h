#pragma once
// Icons by name from the Material Design icon font that the system's package
// installs (fonts-materialdesignicons-webfont), drawn as pixmaps in a given
// size and colour. Icons are never text characters in a widget's own font,
// which may lack them and would show an empty box.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QLabel;

namespace icons {

// True when the icon font and its name table were found; looked up once.
bool available();
// Maps the icon font and reads its name table now, on any thread and also
// before the application object exists; otherwise the first icon does it.
void loadFont();

// The icon font's code point for a name ("pin", "earth"), 0 when unknown.
char32_t codepoint(const QString &name);

// The icon square, size pixels wide, at the screen's pixel ratio. An unknown
// name or a missing font draws a small filled dot, never a box.
QPixmap pixmap(const QString &name, int size, const QColor &colour);
QIcon icon(const QString &name, int size, const QColor &colour);
// The icon's shape for a toast or bottom message, which draws it in its own
// text colour.
QPixmap messageIcon(const QString &name, int size = 18);

// Shows the icon in place of the label's text. An invalid colour takes the
// label's text colour.
void setIcon(QLabel *label, const QString &name, int size, const QColor &colour = QColor());
// Puts the icon before the label's text, inside the label, so that the label's
// own background and border hold both; calling it again changes the icon.
void setLeadingIcon(QLabel *label, const QString &name, int size, const QColor &colour = QColor());
// Sets the button's icon and icon size, keeping its text. An invalid colour
// takes the button's text colour.
void setIcon(QAbstractButton *button, const QString &name, int size, const QColor &colour = QColor());

} // namespace icons
