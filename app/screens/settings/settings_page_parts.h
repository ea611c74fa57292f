#pragma once
// Pieces the settings pages share: the rebuilt scrolling column and bold labels.
#include <QMargins>
#include <QString>
#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace settingsparts {

// Replaces content (owned by page, shown through outer) by a new scrolling
// column with these margins, filled by fill (the column's widget is the parent
// for what goes in it). The old content leaves the tree at once and is deleted
// later, since the control that asked for the rebuild may still be in its signal.
void replaceScrollingContent(QWidget *page, QVBoxLayout *outer, QWidget *&content, const QMargins &margins,
                             const std::function<void(QVBoxLayout *column)> &fill);

QLabel *boldLabel(const QString &text, QWidget *parent, int pointSize = 0);
// Bold and in the theme's primary colour.
QLabel *primaryLabel(const QString &text, QWidget *parent, int pointSize = 0);

} // namespace settingsparts
