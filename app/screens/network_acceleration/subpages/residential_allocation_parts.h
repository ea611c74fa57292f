#pragma once
// What the two pools of the residential allocation dialog build with.
#include <QString>

#include <optional>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ResidentialAllocation::Parts {

// The text as a whole number, if it is one (blanks around it allowed).
std::optional<qint64> wholeNumber(const QString &text);
// Rebuilds often start from a click inside the old content: it goes later, out
// of sight and out of the tree. Answers the new content's column.
QVBoxLayout *replaceContent(QWidget *owner, QVBoxLayout *layout, QWidget *&content);
// Save while its pool is busy: a small progress indicator in place of its label.
void showBusy(QPushButton *save, bool busy, const QString &label, const QString &spinnerName);

} // namespace ResidentialAllocation::Parts
