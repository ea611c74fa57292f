#pragma once
// What a page shows that its stored settings do not hold, carried from the page
// to the one built in its place (a change of language builds the page anew):
// what the user typed and has not saved (one-line and multi-line fields that
// the user edited), the tab shown in each tab bar, how far each scroll area is
// scrolled, the control with the focus; and what the page itself keeps (see
// KeepsViewState), taken back first. Widgets are matched by their object names.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QWidget;

// A page with more to carry than its widgets show: the page it has open over
// itself, the entry selected in its list.
class KeepsViewState {
public:
    virtual ~KeepsViewState() = default;
    virtual QVariantMap viewState() const = 0;
    virtual void restoreViewState(const QVariantMap &state) = 0;
};

class PageMemory {
public:
    // What page shows now.
    static PageMemory of(QWidget *page);
    // Gives it to page, built in place of the one it was taken from: the page's
    // own state at once, the widgets' right after, the scroll and the focus once
    // the new page has been laid out.
    void giveTo(QWidget *page) const;

    bool isEmpty() const;

private:
    QVariantMap m_page;
    QHash<QString, QString> m_typed;      // edited fields: object name -> text
    QHash<QString, int> m_tabs;           // tab bars and tab widgets: object name -> index
    QHash<QString, QPair<int, int>> m_scrolled; // scroll areas: object name -> (horizontal, vertical)
    QString m_focus;                      // the focused control's object name, when the page had the focus
};
