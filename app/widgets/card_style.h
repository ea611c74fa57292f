#pragma once
// The small pieces of look that the cards and sections of the screens share.
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

namespace CardStyle {

// The alert red of failures, delete buttons and bad latencies.
inline const QString kAlert = QStringLiteral("#F44336");
inline QColor alertColour() { return QColor(kAlert); }

// colour, or the nearest shade of it that reads at least 4.5:1 on the theme's
// surface: the green, orange or blue a screen names, readable in both themes.
QColor onSurface(const QColor &colour);
// The grey of secondary texts ("grey" hints and notes), readable on the surface.
QColor grey();

// The filled look of a screen's main action: the theme's primary colour with
// the text that reads on it (the style's default button tints its bevel
// towards the highlight, under which the dark theme's text no longer reads).
// Focused, it shows a ring in its text colour.
QString primaryButtonStyle();
// A flat, link-like button shows a ring when it has the focus.
QString linkFocusStyle();

// base in the system's fixed-width family (addresses, commands, rule text).
QFont monospace(QFont base);

// A section's title: the text in the label's own font, bold.
QLabel *sectionTitle(const QString &text, QWidget *parent = nullptr);

// A busy bar without text, width pixels wide, named for tests to find.
QProgressBar *spinner(const QString &name, int width, QWidget *parent = nullptr);

} // namespace CardStyle
