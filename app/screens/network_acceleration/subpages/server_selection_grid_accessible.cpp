#include "screens/network_acceleration/subpages/server_selection_grid_accessible.h"

#include "screens/network_acceleration/subpages/server_selection_grid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

// One cell, known by its server's id: it stays valid while the grid holds that id.
class CellInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CellInterface(ServerSelectionGrid *grid, QString id) : m_grid(grid), m_id(std::move(id)) {}

    bool isValid() const override { return m_grid && m_grid->cellIndex(m_id) >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_grid.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && m_grid ? m_grid->nameOf(m_id) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_grid)
            return {};
        const QRect local = m_grid->cellRect(m_id);
        return QRect(m_grid->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.focusable = true;
        if (!m_grid)
            return state;
        state.selected = m_grid->selectedId() == m_id;
        state.focused = m_grid->hasFocus() && m_grid->focusedId() == m_id;
        state.invisible = !m_grid->isVisible();
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && m_grid)
            m_grid->tapServer(m_id);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<ServerSelectionGrid> m_grid;
    QString m_id;
};

class GridInterface : public QAccessibleWidget {
public:
    explicit GridInterface(ServerSelectionGrid *grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_cells))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The grid's own child widgets (the leading one) come first, then the cells.
    int childCount() const override { return QAccessibleWidget::childCount() + grid()->count(); }
    QAccessibleInterface *child(int index) const override
    {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        const QString id = grid()->idAt(index - own);
        return id.isEmpty() ? nullptr : cell(id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child) {
                const int at = grid()->cellIndex(it.key());
                return at < 0 ? -1 : QAccessibleWidget::childCount() + at;
            }
        return QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = grid()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < grid()->count(); ++i)
            if (grid()->cellRect(grid()->idAt(i)).contains(local))
                return cell(grid()->idAt(i));
        return QAccessibleWidget::childAt(x, y);
    }
    QAccessibleInterface *focusChild() const override
    {
        const QString id = grid()->focusedId();
        return grid()->hasFocus() && !id.isEmpty() ? cell(id) : QAccessibleWidget::focusChild();
    }

private:
    ServerSelectionGrid *grid() const { return static_cast<ServerSelectionGrid *>(widget()); }
    QAccessibleInterface *cell(const QString &id) const
    {
        auto found = m_cells.constFind(id);
        if (found != m_cells.cend())
            if (QAccessibleInterface *iface = QAccessible::accessibleInterface(found.value()))
                return iface;
        const QAccessible::Id made = QAccessible::registerAccessibleInterface(new CellInterface(grid(), id));
        m_cells.insert(id, made);
        return QAccessible::accessibleInterface(made);
    }

    mutable QHash<QString, QAccessible::Id> m_cells;
};

} // namespace

namespace ServerGridAccessible {

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ServerSelectionGrid"))
        if (auto *grid = qobject_cast<ServerSelectionGrid *>(object))
            return new GridInterface(grid);
    return nullptr;
}

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ServerGridAccessible
