#pragma once
// The small pieces of look that the cards and sections of the screens share.
#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace CardStyle {

// The alert red of failures, delete buttons and bad latencies.
inline const QString kAlert = QStringLiteral("#F44336");
inline QColor alertColour() { return QColor(kAlert); }
// The green of success, and the orange of warnings and of what is new.
inline const QString kGreen = QStringLiteral("#4CAF50");
inline QColor greenColour() { return QColor(kGreen); }
inline const QString kOrange = QStringLiteral("#FF9800");
inline QColor orangeColour() { return QColor(kOrange); }
// colour at opacity (0 to 1): the see-through grounds of messages.
QColor withOpacity(QColor colour, double opacity);

// The border of cards and lines that follow the palette, and the fixed pale grey
// of the tool dialogs' lines and frames.
inline const QString kCardBorder = QStringLiteral("palette(mid)");
inline const QString kPaleGrey = QStringLiteral("#E0E0E0");
// A card's frame: a 1-pixel border in border around selector ("QFrame#name"),
// with rounded corners.
QString cardFrameStyle(const QString &selector, int radius, const QString &border = kCardBorder);
// A notice: a card's frame around selector, it and its texts in colour.
QString noticeFrameStyle(const QString &selector, const QColor &colour);
// A frame named name, styled as a card.
QFrame *card(QWidget *parent, const QString &name, int radius, const QString &border = kCardBorder);
// A horizontal line in colour, indent pixels in from the left.
QFrame *divider(QWidget *parent, const QString &colour, int indent = 0);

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
// A button whose action cannot be undone (delete, sign out, reset): outlined,
// its text in the alert colour where it reads on the surface.
QString destructiveButtonStyle();
// A flat, link-like button shows a ring when it has the focus.
QString linkFocusStyle();

// The style sheet that style() gives, on widget now and again whenever the
// theme changes: no colour of the theme before stays behind.
void followTheme(QWidget *widget, std::function<QString()> style);
// The main action of a dialog: its default button, which Enter presses, in the
// filled look of primaryButtonStyle (its icon, if it has one, in the text's
// colour), following the theme.
// filledStyle, when given, is the filled look instead of primaryButtonStyle.
void mainAction(QPushButton *button, std::function<QString()> filledStyle = {});
// An action that cannot be undone: destructiveButtonStyle, following the theme.
void destructiveAction(QPushButton *button);

// base in the system's fixed-width family (addresses, commands, rule text).
QFont monospace(QFont base);

// A section's title: the text in the label's own font, bold.
QLabel *sectionTitle(const QString &text, QWidget *parent = nullptr);

// A busy bar without text, width pixels wide, named for tests to find.
QProgressBar *spinner(const QString &name, int width, QWidget *parent = nullptr);

} // namespace CardStyle
