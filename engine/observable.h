#pragma once
// Observable values: screens and services subscribe to changes.
#include "engine/export.h"
#include <QObject>
#include <QVariant>
#include <functional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class ObservableBase : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

template <typename T>
class Observable : public ObservableBase {
public:
    explicit Observable(T initial = T{}) : m_value(std::move(initial)) {}

    const T &value() const { return m_value; }
    const T &operator()() const { return m_value; }

    // Notifies only when the value really changes.
    void set(T v)
    {
        if (m_value == v)
            return;
        m_value = std::move(v);
        Q_EMIT changed();
    }
    void refresh() { Q_EMIT changed(); }

    // Calls fn on every change while context lives.
    QMetaObject::Connection listen(QObject *context, std::function<void(const T &)> fn)
    {
        return QObject::connect(this, &ObservableBase::changed, context, [this, fn] { fn(m_value); });
    }

private:
    T m_value;
};

} // namespace engine

QUORVIX_ENGINE_API_END
