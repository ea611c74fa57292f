#include "engine/focus_ring.h"

#include "engine/theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace engine {

namespace {

constexpr char kOwnFocusProperty[] = "drawsOwnFocus";
constexpr qreal kOutsideRadius = 7;
constexpr qreal kInsideRadius = 4;

class RingOverlay : public QWidget {
public:
    explicit RingOverlay(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setLook(const QColor &colour, qreal radius)
    {
        m_colour = colour;
        m_radius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_colour, FocusRing::kWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal half = FocusRing::kWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), m_radius, m_radius);
    }

private:
    QColor m_colour;
    qreal m_radius = kOutsideRadius;
};

bool isPopup(const QWidget *widget)
{
    const Qt::WindowType type = widget->window()->windowType();
    return type == Qt::Popup || type == Qt::ToolTip;
}

// The colour a widget shows behind what it draws.
QColor groundOf(const QWidget *widget)
{
    return widget->palette().color(widget->backgroundRole());
}

class Tracker : public QObject {
public:
    explicit Tracker(QObject *parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
        connect(&AppTheme::instance(), &AppTheme::themeChanged, this, [this] { place(); });
        follow(QApplication::focusWidget());
    }

    QWidget *marked() const { return m_ring && m_ring->isVisible() ? m_target.data() : nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
            case QEvent::EnabledChange:
                place();
                break;
            default:
                break;
            }
        } else if (m_target && watched == m_target->parentWidget()) {
            if (event->type() == QEvent::Resize)
                place();
            // A sibling added later is stacked above the ring: it comes back on top.
            else if (event->type() == QEvent::ChildAdded && m_ring)
                QTimer::singleShot(0, m_ring, [ring = m_ring] {
                    if (ring)
                        ring->raise();
                });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void follow(QWidget *now)
    {
        if (m_target) {
            m_target->removeEventFilter(this);
            if (m_parent)
                m_parent->removeEventFilter(this);
            disconnect(m_gone);
        }
        m_target = now;
        m_parent = now ? now->parentWidget() : nullptr;
        if (now) {
            now->installEventFilter(this);
            if (m_parent)
                m_parent->installEventFilter(this);
            m_gone = connect(now, &QObject::destroyed, this, [this] {
                if (m_ring)
                    m_ring->hide();
            });
        }
        place();
    }

    bool wanted() const
    {
        QWidget *w = m_target;
        return w && !w->isWindow() && w->isVisible() && !isPopup(w) && !w->property(kOwnFocusProperty).toBool()
            && w->objectName() != QLatin1String("dialogBarrier") && FocusRing::shows(w);
    }

    void place()
    {
        if (!wanted()) {
            if (m_ring)
                m_ring->hide();
            return;
        }
        QWidget *target = m_target;
        QWidget *parent = target->parentWidget();
        const int margin = FocusRing::kWidth + FocusRing::kGap;
        const QRect outside = target->geometry().adjusted(-margin, -margin, margin, margin);
        // A scroll area's edge is its viewport's: a ring outside would frame nothing of it.
        const bool inside = !parent || qobject_cast<QAbstractScrollArea *>(target) || !parent->rect().contains(outside);
        QWidget *host = inside ? target : parent;
        if (!m_ring)
            m_ring = new RingOverlay(host);
        else if (m_ring->parentWidget() != host)
            m_ring->setParent(host);
        m_ring->setGeometry(inside ? target->rect() : outside);
        m_ring->setLook(FocusRing::colour(groundOf(host)), inside ? kInsideRadius : kOutsideRadius);
        m_ring->raise();
        m_ring->show();
    }

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_parent;
    QPointer<RingOverlay> m_ring;
    QMetaObject::Connection m_gone;
};

QPointer<Tracker> &tracker()
{
    static QPointer<Tracker> instance;
    return instance;
}

} // namespace

void FocusRing::install()
{
    if (tracker() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    tracker() = new Tracker(qApp);
}

QColor FocusRing::colour(const QColor &ground)
{
    QColor primary = AppTheme::current().primary;
    if (!primary.isValid())
        primary = QApplication::palette().color(QPalette::Highlight);
    return legibleOn(primary, ground, 3.0);
}

void FocusRing::setDrawsOwnFocus(QWidget *widget, bool own)
{
    if (widget)
        widget->setProperty(kOwnFocusProperty, own);
}

bool FocusRing::shows(const QWidget *widget)
{
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QWidget *FocusRing::marked()
{
    return tracker() ? tracker()->marked() : nullptr;
}

} // namespace engine
