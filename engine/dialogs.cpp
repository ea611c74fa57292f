#include "engine/dialogs.h"

#include "engine/app_host.h"
#include "engine/completion.h"
#include "engine/theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace engine {

bool windowIsNarrow(int breakpoint)
{
    const QMainWindow *window = AppHost::instance().window();
    return window && window->width() < breakpoint;
}

namespace {

constexpr int kDialogMargin = 16;

class DialogBarrier : public QWidget {
public:
    DialogBarrier(QWidget *window, QWidget *dialog, DialogOptions options, Completion<QVariant> result)
        : QWidget(window), m_window(window), m_dialog(dialog), m_options(std::move(options)), m_result(std::move(result))
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setFocusPolicy(Qt::StrongFocus);
        dialog->setParent(this, Qt::Widget);
        dialog->setAutoFillBackground(true);
        m_naturalSize = dialog->testAttribute(Qt::WA_Resized) ? dialog->size() : dialog->sizeHint();
        // Wrapped text measures for good only once shown: such a dialog is fitted again
        // whenever its layout asks.
        m_followsText = !dialog->testAttribute(Qt::WA_Resized) && dialog->hasHeightForWidth();
        if (m_followsText)
            dialog->installEventFilter(this);
        window->installEventFilter(this);
        setGeometry(window->rect());
        layoutDialog();
        // Focus comes back here when the dialog closes, as after a modal dialog.
        m_returnFocus = QApplication::focusWidget();
        // Whatever takes the focus behind an open dialog (a click that slipped
        // through, a screen that rebuilt) gives it back to the dialog on top.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && isTopBarrier() && !isAncestorOf(now) && now != this && m_window && m_window->isAncestorOf(now))
                setFocus(Qt::OtherFocusReason);
        });
        dialog->show();
        show();
        raise();
        setFocus();
    }

    ~DialogBarrier() override
    {
        // The window went away with the dialog still open: the awaiting side gets the dismiss result.
        m_result.complete(m_options.dismissResult);
    }

    bool dismissible() const { return m_options.barrierDismissible; }
    QWidget *dialog() const { return m_dialog; }

    void finish(const QVariant &result)
    {
        if (m_result.isDone())
            return;
        m_result.complete(result);
        hide();
        deleteLater();
        if (m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->isEnabled())
            m_returnFocus->setFocus(Qt::OtherFocusReason);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_options.barrierColor);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_dialog && m_dialog->geometry().contains(event->position().toPoint()))
            return;
        if (dismissible())
            finish(m_options.dismissResult);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        event->accept();
        if (event->key() == Qt::Key_Escape && dismissible())
            finish(m_options.dismissResult);
        else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat())
            pressDefaultButton();
    }

    // Tab and Backtab go round the dialog's own widgets and never out to the window behind.
    bool focusNextPrevChild(bool next) override
    {
        if (!m_dialog)
            return false;
        QList<QWidget *> chain;
        for (QWidget *w = m_dialog->nextInFocusChain(); w && w != m_dialog; w = w->nextInFocusChain())
            if (m_dialog->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(m_dialog)
                && w->isEnabled() && !w->focusProxy())
                chain.append(w);
        if (chain.isEmpty())
            return true;
        const qsizetype at = chain.indexOf(QApplication::focusWidget());
        qsizetype to;
        if (at < 0)
            to = next ? 0 : chain.size() - 1;
        else
            to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
        chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize) {
            setGeometry(m_window->rect());
            layoutDialog();
        } else if (watched == m_dialog && event->type() == QEvent::LayoutRequest) {
            layoutDialog();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    bool isTopBarrier() const
    {
        if (isHidden() || !m_window)
            return false;
        const QObjectList &siblings = m_window->children();
        for (qsizetype i = siblings.size() - 1; i >= 0; --i)
            if (auto *barrier = dynamic_cast<DialogBarrier *>(siblings.at(i)); barrier && !barrier->isHidden())
                return barrier == this;
        return false;
    }

    // Enter presses the focused button of the dialog, else its default one, as in a
    // desktop dialog (outside a QDialog a push button leaves Enter to its parent).
    void pressDefaultButton()
    {
        if (!m_dialog)
            return;
        auto usable = [this](QPushButton *b) { return b && b->isVisibleTo(m_dialog) && b->isEnabled(); };
        auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if (usable(focused) && m_dialog->isAncestorOf(focused)) {
            focused->click();
            return;
        }
        for (QPushButton *b : m_dialog->findChildren<QPushButton *>())
            if (b->isDefault() && usable(b)) {
                b->click();
                return;
            }
    }

    void layoutDialog()
    {
        if (!m_dialog)
            return;
        if (m_options.fillWindow) {
            m_dialog->setGeometry(rect());
            return;
        }
        const QSize room = rect().size() - QSize(2 * kDialogMargin, 2 * kDialogMargin);
        // A minimum that is not the one lowered here is the dialog's own (set at
        // opening, or by the dialog since): it is what a larger window gives back.
        if (m_dialog->minimumSize() != m_loweredMinimum)
            m_ownMinimum = m_dialog->minimumSize();
        // A dialog of a fixed size gives way to a window too small for it, as
        // on a small screen, rather than reach past the window's edge.
        m_loweredMinimum = m_ownMinimum.boundedTo(room.expandedTo(QSize(1, 1)));
        m_dialog->setMinimumSize(m_loweredMinimum);
        // Centred at the size it will have: its own minimum and maximum bound it.
        QSize size = m_naturalSize.expandedTo(m_dialog->minimumSize())
                         .boundedTo(m_dialog->maximumSize())
                         .boundedTo(room)
                         .expandedTo(QSize(1, 1));
        // Wrapped text is as tall as it is at the dialog's width, not as the hint
        // guesses at another: a taller box spreads the surplus as gaps between the lines.
        if (m_followsText) {
            const int fit = m_dialog->heightForWidth(size.width());
            if (fit > 0)
                size.setHeight(qBound(std::max(1, m_dialog->minimumHeight()), fit, std::min(m_dialog->maximumHeight(), room.height())));
        }
        QRect geometry(QPoint(0, 0), size);
        geometry.moveCenter(rect().center());
        m_dialog->setGeometry(geometry);
    }

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_dialog;
    QPointer<QWidget> m_returnFocus;
    DialogOptions m_options;
    Completion<QVariant> m_result;
    QSize m_naturalSize;
    QSize m_ownMinimum;
    QSize m_loweredMinimum{-1, -1};
    bool m_followsText = false;
};

DialogBarrier *barrierFor(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *barrier = dynamic_cast<DialogBarrier *>(w))
            return barrier;
    return nullptr;
}

class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("loadingSpinner"));
        setFixedSize(40, 40);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 12) % 360;
            update();
        });
        timer->start(30);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppTheme::current().primary, 4, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawArc(rect().adjusted(4, 4, -4, -4), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

QPointer<QWidget> &loadingDialog()
{
    static QPointer<QWidget> dialog;
    return dialog;
}

} // namespace

QCoro::Task<QVariant> Dialogs::show(QWidget *dialog, DialogOptions options)
{
    if (!dialog)
        co_return QVariant();
    Completion<QVariant> result;
    new DialogBarrier(AppHost::instance().window(), dialog, std::move(options), result);
    co_return co_await result;
}

bool Dialogs::close(QWidget *widget, const QVariant &result)
{
    DialogBarrier *barrier = barrierFor(widget);
    // isHidden, not isVisible: a dialog stays open while the window is hidden to the tray.
    if (!barrier || barrier->isHidden())
        return false;
    barrier->finish(result);
    return true;
}

bool Dialogs::isOpen(QWidget *dialog)
{
    DialogBarrier *barrier = barrierFor(dialog);
    return barrier && !barrier->isHidden();
}

int Dialogs::openCount()
{
    if (!AppHost::instance().hasWindow())
        return 0;
    int count = 0;
    for (QWidget *w : AppHost::instance().window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier"), Qt::FindDirectChildrenOnly))
        if (!w->isHidden())
            ++count;
    return count;
}

QWidget *Dialogs::barrierOf(QWidget *dialog)
{
    return barrierFor(dialog);
}

DialogLayout Dialogs::layoutFor(int windowWidth, QSize fixedSize, int breakpoint)
{
    if (windowWidth < breakpoint)
        return {true, false, QSize()};
    return {false, true, fixedSize};
}

DialogOptions Dialogs::applyLayout(QWidget *dialog, QSize fixedSize, DialogOptions options, int breakpoint)
{
    const DialogLayout layout = layoutFor(AppHost::instance().window()->width(), fixedSize, breakpoint);
    options.fillWindow = layout.fillWindow;
    options.barrierDismissible = options.barrierDismissible && layout.barrierDismissible;
    if (dialog && !layout.fillWindow)
        dialog->resize(layout.size);
    return options;
}

void Dialogs::showLoading()
{
    if (loadingDialog())
        return;
    auto *dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("loadingDialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new Spinner(dialog), 0, Qt::AlignCenter);
    dialog->resize(88, 88);
    loadingDialog() = dialog;
    DialogOptions options;
    options.barrierDismissible = false;
    show(dialog, options);
}

void Dialogs::hideLoading()
{
    if (QWidget *dialog = loadingDialog())
        close(dialog);
    loadingDialog() = nullptr;
}

bool Dialogs::isLoadingShown()
{
    return loadingDialog() && isOpen(loadingDialog());
}

} // namespace engine
