#include "engine/messages.h"

#include "engine/app_host.h"
#include "engine/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace engine {

namespace {

enum class Placement { centredNearBottom, bottomEdge };

const QColor kTitledBackground(0xEE, 0xEE, 0xEE);

// An icon drawn from its pixmap's shape in the label's text colour, which the
// message's style sheet sets.
class TintedIcon : public QLabel {
public:
    TintedIcon(const QPixmap &shape, QWidget *parent) : QLabel(parent), m_shape(shape)
    {
        setFixedSize(shape.deviceIndependentSize().toSize());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPixmap tinted(m_shape.size());
        tinted.setDevicePixelRatio(m_shape.devicePixelRatio());
        tinted.fill(Qt::transparent);
        {
            QPainter ink(&tinted);
            ink.drawPixmap(0, 0, m_shape);
            ink.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ink.fillRect(QRect(QPoint(0, 0), m_shape.deviceIndependentSize().toSize()), palette().color(foregroundRole()));
        }
        QPainter(this).drawPixmap(0, 0, tinted);
    }

private:
    QPixmap m_shape;
};

// A message frame that keeps its place when the window is resized and goes away after its time.
class MessageFrame : public QFrame {
public:
    MessageFrame(QWidget *window, const QString &name, Placement placement, const QColor &background)
        : QFrame(window), m_window(window), m_placement(placement)
    {
        setObjectName(name);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const int radius = placement == Placement::centredNearBottom ? 8 : 0;
        setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border-radius: %3px; } QLabel { color: %4; }")
                          .arg(name, background.name(QColor::HexArgb))
                          .arg(radius)
                          .arg(readableTextColour(background).name()));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 10, 16, 10);
        layout->setSpacing(2);
        window->installEventFilter(this);
    }

    QLabel *addLabel(const QString &name, const QString &text, bool bold = false, const QPixmap &icon = {})
    {
        auto *label = new QLabel(text, this);
        label->setObjectName(name);
        label->setWordWrap(true);
        if (m_placement == Placement::centredNearBottom)
            label->setAlignment(Qt::AlignCenter);
        if (bold) {
            QFont f = label->font();
            f.setBold(true);
            label->setFont(f);
        }
        if (icon.isNull()) {
            layout()->addWidget(label);
            return label;
        }
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *mark = new TintedIcon(icon, this);
        mark->setObjectName(name + QStringLiteral("Icon"));
        row->addWidget(mark, 0, Qt::AlignVCenter);
        row->addWidget(label, 1);
        static_cast<QVBoxLayout *>(layout())->addLayout(row);
        return label;
    }

    void showFor(int durationMs)
    {
        place();
        show();
        raise();
        // Precise: a coarse timer may end a 2 s message 100 ms early.
        QTimer::singleShot(durationMs, Qt::PreciseTimer, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize)
            place();
        return QFrame::eventFilter(watched, event);
    }

private:
    void place()
    {
        if (!m_window)
            return;
        const QRect area = m_window->rect();
        if (m_placement == Placement::bottomEdge) {
            const int height = heightForWidth(area.width()) > 0 ? heightForWidth(area.width()) : sizeHint().height();
            setGeometry(0, aboveDialogButtons(area.height(), height) - height, area.width(), height);
            return;
        }
        const int maxWidth = std::max(120, area.width() * 4 / 5);
        setMaximumWidth(maxWidth);
        adjustSize();
        const QSize size = sizeHint().boundedTo(QSize(maxWidth, area.height()));
        const int bottomGap = std::max(24, area.height() / 10);
        setGeometry((area.width() - size.width()) / 2, area.height() - bottomGap - size.height(), size.width(),
                    size.height());
    }

    // Where a bar at the bottom edge ends: above the buttons of an open dialog it
    // would cover (a dialog that fills the window has its buttons along its foot),
    // else at the bottom.
    int aboveDialogButtons(int bottom, int height) const
    {
        const int top = bottom - height;
        int end = bottom;
        for (QAbstractButton *button : m_window->findChildren<QAbstractButton *>()) {
            if (!button->isVisible() || isAncestorOf(button) || !inDialog(button))
                continue;
            const QRect place(button->mapTo(m_window, QPoint(0, 0)), button->size());
            if (place.bottom() < top)
                continue;
            // One that a dialog over it hides is not covered by the bar.
            QWidget *shown = m_window->childAt(place.center());
            if (shown != button && !button->isAncestorOf(shown))
                continue;
            end = std::min(end, place.top() - 4);
        }
        return std::max(end, height);
    }

    bool inDialog(const QWidget *widget) const
    {
        for (const QWidget *w = widget; w && w != m_window; w = w->parentWidget())
            if (w->parentWidget() == m_window && w->objectName() == QLatin1String("dialogBarrier"))
                return true;
        return false;
    }

    QPointer<QWidget> m_window;
    Placement m_placement;
};

QPointer<QWidget> &slot(Placement placement)
{
    static QPointer<QWidget> toast, bottom;
    return placement == Placement::centredNearBottom ? toast : bottom;
}

MessageFrame *replace(Placement placement, const QString &name, const QColor &background)
{
    // Messages take no input, so none is inside an event handler of its own here.
    delete slot(placement).data();
    auto *frame = new MessageFrame(AppHost::instance().window(), name, placement, background);
    slot(placement) = frame;
    return frame;
}

} // namespace

QWidget *Messages::showToast(const QString &text, int durationMs, const QPixmap &icon)
{
    QColor background = AppTheme::current().inverseSurface;
    background.setAlpha(0xE6);
    MessageFrame *frame = replace(Placement::centredNearBottom, QStringLiteral("toast"), background);
    frame->addLabel(QStringLiteral("toastText"), text, false, icon);
    frame->showFor(durationMs);
    return frame;
}

QWidget *Messages::showBottomMessage(const QString &text, bool isError, int durationMs, const QPixmap &icon)
{
    const Theme &theme = AppTheme::current();
    MessageFrame *frame =
        replace(Placement::bottomEdge, QStringLiteral("bottomMessage"), isError ? theme.error : theme.inverseSurface);
    frame->addLabel(QStringLiteral("bottomMessageText"), text, false, icon);
    frame->showFor(durationMs);
    return frame;
}

QWidget *Messages::showTitledMessage(const QString &title, const QString &message, const QColor &background,
                                     int durationMs, const QPixmap &icon)
{
    MessageFrame *frame = replace(Placement::bottomEdge, QStringLiteral("titledMessage"),
                                  background.isValid() ? background : kTitledBackground);
    if (!title.isEmpty() || icon.isNull())
        frame->addLabel(QStringLiteral("titledMessageTitle"), title, true, icon);
    frame->addLabel(QStringLiteral("titledMessageText"), message, false, title.isEmpty() ? icon : QPixmap());
    frame->showFor(durationMs);
    return frame;
}

void Messages::clearAll()
{
    for (Placement p : {Placement::centredNearBottom, Placement::bottomEdge}) {
        delete slot(p).data();
    }
}

} // namespace engine
