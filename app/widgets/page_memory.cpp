#include "widgets/page_memory.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// A widget's key among the widgets of its kind under page: its object name
// when that is its own, else its place among them (pages build in one order).
template <typename T>
QHash<QString, T *> keyed(QWidget *page)
{
    QHash<QString, T *> byKey;
    const QList<T *> all = page->findChildren<T *>();
    QHash<QString, int> names;
    for (T *w : all)
        if (!w->objectName().isEmpty())
            ++names[w->objectName()];
    for (qsizetype i = 0; i < all.size(); ++i) {
        T *w = all.at(i);
        const QString name = w->objectName();
        byKey.insert(!name.isEmpty() && names.value(name) == 1 ? name : QStringLiteral("#%1").arg(i), w);
    }
    return byKey;
}

QString uniqueName(QWidget *page, QWidget *w)
{
    if (!w || w->objectName().isEmpty() || !page->isAncestorOf(w))
        return QString();
    return page->findChildren<QWidget *>(w->objectName()).size() == 1 ? w->objectName() : QString();
}

// The open dialog a widget is in (its barrier), or null for the window itself.
const QWidget *dialogLayer(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("dialogBarrier"))
            return w;
    return nullptr;
}

} // namespace

PageMemory PageMemory::of(QWidget *page)
{
    PageMemory memory;
    if (!page)
        return memory;
    if (auto *own = dynamic_cast<KeepsViewState *>(page))
        memory.m_page = own->viewState();
    for (auto *line : page->findChildren<QLineEdit *>())
        if (line->isModified() && !line->isReadOnly() && !uniqueName(page, line).isEmpty())
            memory.m_typed.insert(line->objectName(), line->text());
    for (auto *plain : page->findChildren<QPlainTextEdit *>())
        if (plain->document()->isModified() && !plain->isReadOnly() && !uniqueName(page, plain).isEmpty())
            memory.m_typed.insert(plain->objectName(), plain->toPlainText());
    const auto tabBars = keyed<QTabBar>(page);
    for (auto it = tabBars.cbegin(); it != tabBars.cend(); ++it)
        if (!qobject_cast<QTabWidget *>(it.value()->parentWidget())) // a tab widget's own bar goes with it
            memory.m_tabs.insert(QStringLiteral("bar:") + it.key(), it.value()->currentIndex());
    const auto tabWidgets = keyed<QTabWidget>(page);
    for (auto it = tabWidgets.cbegin(); it != tabWidgets.cend(); ++it)
        memory.m_tabs.insert(QStringLiteral("widget:") + it.key(), it.value()->currentIndex());
    const auto areas = keyed<QScrollArea>(page);
    for (auto it = areas.cbegin(); it != areas.cend(); ++it)
        memory.m_scrolled.insert(it.key(), {it.value()->horizontalScrollBar()->value(), it.value()->verticalScrollBar()->value()});
    memory.m_focus = uniqueName(page, QApplication::focusWidget());
    return memory;
}

bool PageMemory::isEmpty() const
{
    return m_page.isEmpty() && m_typed.isEmpty() && m_tabs.isEmpty() && m_scrolled.isEmpty() && m_focus.isEmpty();
}

void PageMemory::giveTo(QWidget *page) const
{
    if (!page)
        return;
    if (auto *own = dynamic_cast<KeepsViewState *>(page); own && !m_page.isEmpty())
        own->restoreViewState(m_page);
    const auto tabBars = keyed<QTabBar>(page);
    const auto tabWidgets = keyed<QTabWidget>(page);
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("bar:"))) {
            if (QTabBar *bar = tabBars.value(it.key().mid(4)); bar && it.value() < bar->count())
                bar->setCurrentIndex(it.value());
        } else if (QTabWidget *tabs = tabWidgets.value(it.key().mid(7)); tabs && it.value() < tabs->count()) {
            tabs->setCurrentIndex(it.value());
        }
    }
    for (auto it = m_typed.cbegin(); it != m_typed.cend(); ++it) {
        const QList<QWidget *> named = page->findChildren<QWidget *>(it.key());
        if (named.size() != 1)
            continue;
        if (auto *line = qobject_cast<QLineEdit *>(named.first())) {
            line->setText(it.value());
            line->setModified(true); // still the user's, unsaved
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(named.first())) {
            plain->setPlainText(it.value());
            plain->document()->setModified(true);
        }
    }
    // Scrolled and focused once the page has its size and its layouts have run.
    QPointer<QWidget> target(page);
    const auto scrolled = m_scrolled;
    const QString focus = m_focus;
    QTimer::singleShot(0, page, [target, scrolled, focus] {
        if (!target)
            return;
        const auto areas = keyed<QScrollArea>(target);
        for (auto it = scrolled.cbegin(); it != scrolled.cend(); ++it)
            if (QScrollArea *area = areas.value(it.key())) {
                area->horizontalScrollBar()->setValue(it.value().first);
                area->verticalScrollBar()->setValue(it.value().second);
            }
        if (focus.isEmpty())
            return;
        const QList<QWidget *> named = target->findChildren<QWidget *>(focus);
        // Where the old page's end left the focus (nowhere, or where its dialog
        // put it meanwhile), it comes back; a dialog opened over the page keeps it.
        QWidget *now = QApplication::focusWidget();
        if (named.size() == 1 && named.first()->isVisible() && (!now || dialogLayer(now) == dialogLayer(target)))
            named.first()->setFocus(Qt::OtherFocusReason);
    });
}
