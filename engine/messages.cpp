#include "engine/messages.h"

#include "engine/app_host.h"
#include "engine/theme.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace engine {

namespace {

enum class Placement { centredNearBottom, bottomEdge };

const QColor kTitledBackground(0xEE, 0xEE, 0xEE);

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

    QLabel *addLabel(const QString &name, const QString &text, bool bold = false)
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
        layout()->addWidget(label);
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
            setGeometry(0, area.height() - height, area.width(), height);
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

QWidget *Messages::showToast(const QString &text, int durationMs)
{
    QColor background = AppTheme::current().inverseSurface;
    background.setAlpha(0xE6);
    MessageFrame *frame = replace(Placement::centredNearBottom, QStringLiteral("toast"), background);
    frame->addLabel(QStringLiteral("toastText"), text);
    frame->showFor(durationMs);
    return frame;
}

QWidget *Messages::showBottomMessage(const QString &text, bool isError, int durationMs)
{
    const Theme &theme = AppTheme::current();
    MessageFrame *frame =
        replace(Placement::bottomEdge, QStringLiteral("bottomMessage"), isError ? theme.error : theme.inverseSurface);
    frame->addLabel(QStringLiteral("bottomMessageText"), text);
    frame->showFor(durationMs);
    return frame;
}

QWidget *Messages::showTitledMessage(const QString &title, const QString &message, const QColor &background,
                                     int durationMs)
{
    MessageFrame *frame = replace(Placement::bottomEdge, QStringLiteral("titledMessage"),
                                  background.isValid() ? background : kTitledBackground);
    frame->addLabel(QStringLiteral("titledMessageTitle"), title, true);
    frame->addLabel(QStringLiteral("titledMessageText"), message);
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
