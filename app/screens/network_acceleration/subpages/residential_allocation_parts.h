#pragma once
// What the two pools of the residential allocation dialog build with.
#include <QString>
#include <QWidget>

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
// The nearest ancestor of w that is a T (the dialog around a pool), or nullptr.
template <typename T>
T *findParent(QWidget *w)
{
    for (QWidget *p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *found = dynamic_cast<T *>(p))
            return found;
    return nullptr;
}

} // namespace ResidentialAllocation::Parts
