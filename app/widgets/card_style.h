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

// base in the system's fixed-width family (addresses, commands, rule text).
QFont monospace(QFont base);

// A section's title: the text in the label's own font, bold.
QLabel *sectionTitle(const QString &text, QWidget *parent = nullptr);

// A busy bar without text, width pixels wide, named for tests to find.
QProgressBar *spinner(const QString &name, int width, QWidget *parent = nullptr);

} // namespace CardStyle
