#include "engine/dialogs.h"

#include "engine/app_host.h"
#include "engine/completion.h"
#include "engine/theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolButton>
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
constexpr char kDefaultProperty[] = "dialogDefault";
constexpr char kCancelProperty[] = "dialogCancel";
constexpr char kDestructiveProperty[] = "dialogDestructive";

// w is a dialog's barrier or inside one.
bool onABarrier(const QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("dialogBarrier"))
            return true;
    return false;
}

bool usableIn(const QWidget *dialog, const QWidget *w)
{
    return w && dialog->isAncestorOf(w) && w->isVisibleTo(dialog) && w->isEnabled();
}

// The widgets Tab visits in the dialog, in order.
QList<QWidget *> tabChain(QWidget *dialog)
{
    QList<QWidget *> chain;
    for (QWidget *w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain())
        if (usableIn(dialog, w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            chain.append(w);
    return chain;
}

// The first field of dialog, else its default button, else its first control.
QWidget *firstControl(QWidget *dialog)
{
    const QList<QWidget *> chain = tabChain(dialog);
    for (QWidget *w : chain)
        if (Dialogs::isField(w))
            return w;
    if (QAbstractButton *b = Dialogs::defaultButton(dialog); b && chain.contains(b))
        return b;
    return chain.isEmpty() ? nullptr : chain.first();
}

QAbstractButton *markedButton(QWidget *dialog, const char *property)
{
    if (!dialog)
        return nullptr;
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>()) {
        if (!usableIn(dialog, b))
            continue;
        if (b->property(property).toBool())
            return b;
        if (property == kDefaultProperty)
            if (auto *push = qobject_cast<QPushButton *>(b); push && push->isDefault())
                return b;
    }
    return nullptr;
}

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
        // Also for content that arrives later (a form after its list loaded): it gets the focus.
        dialog->installEventFilter(this);
        // Enter in a one-line field, before the field reacts to it.
        qApp->installEventFilter(this);
        window->installEventFilter(this);
        setGeometry(window->rect());
        layoutDialog();
        // Focus comes back here when the dialog closes, as after a modal dialog.
        m_returnFocus = QApplication::focusWidget();
        if (m_returnFocus)
            m_returnFocusName = m_returnFocus->objectName();
        // Whatever takes the focus behind an open dialog (a click that slipped
        // through, a screen that rebuilt) gives it back to the dialog on top.
        // A control of the dialog that lost the focus by going away (a page of it
        // replaced by the next) hands it to the dialog's first control, not to nothing.
        m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            if (!isTopBarrier())
                return;
            if (now && now != m_autoFocus && m_dialog && m_dialog->isAncestorOf(now))
                m_autoFocus = nullptr; // the user (or the dialog) chose
            // (A dialog closing over this one hands its focus on first: that is its own.)
            if (now && !isAncestorOf(now) && now != this && m_window && m_window->isAncestorOf(now) && !onABarrier(now))
                giveInitialFocus();
            else if (!now && old && isAncestorOf(old))
                QTimer::singleShot(0, this, [this] {
                    if (isTopBarrier() && !QApplication::focusWidget() && m_window && m_window->isActiveWindow())
                        giveInitialFocus();
                });
        });
        dialog->show();
        show();
        raise();
        giveInitialFocus();
    }

    ~DialogBarrier() override
    {
        // Its controls, going with it, hand the focus on: not to this half-gone barrier.
        disconnect(m_focusWatch);
        qApp->removeEventFilter(this);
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
        // The widget may have been built anew meanwhile (a change of language or theme):
        // then its namesake takes the focus.
        QWidget *back = m_returnFocus;
        if (!back && !m_returnFocusName.isEmpty() && m_window) {
            const QList<QWidget *> named = m_window->findChildren<QWidget *>(m_returnFocusName);
            if (named.size() == 1)
                back = named.first();
        }
        if (back && back->isVisible() && back->isEnabled())
            back->setFocus(Qt::OtherFocusReason);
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
        if (event->isAutoRepeat())
            return;
        if (event->key() == Qt::Key_Escape) {
            if (dismissible())
                finish(m_options.dismissResult);
            else if (QAbstractButton *cancel = Dialogs::cancelButton(m_dialog))
                cancel->click();
        } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            pressDefaultButton();
        }
    }

    // Tab and Backtab go round the dialog's own widgets and never out to the window behind.
    bool focusNextPrevChild(bool next) override
    {
        if (!m_dialog)
            return false;
        const QList<QWidget *> chain = tabChain(m_dialog);
        if (chain.isEmpty())
            return true;
        const qsizetype at = chain.indexOf(QApplication::focusWidget());
        qsizetype to;
        if (at < 0)
            to = next ? 0 : chain.size() - 1;
        else
            to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
        QWidget *target = chain.at(to);
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // As a scroll area does for Tab inside it: the control comes into sight.
        for (QWidget *w = target->parentWidget(); w && w != m_dialog; w = w->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget() && scroll->widget()->isAncestorOf(target))
                scroll->ensureWidgetVisible(target);
        return true;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType())
            return pressesDefaultFromField(static_cast<QWidget *>(watched), static_cast<QKeyEvent *>(event));
        if (watched == m_window && event->type() == QEvent::Resize) {
            setGeometry(m_window->rect());
            layoutDialog();
        } else if (watched == m_dialog && event->type() == QEvent::LayoutRequest) {
            if (m_followsText)
                layoutDialog();
            // Nothing took the focus when the dialog opened (it held no control yet),
            // or the close button did while the form was still loading: the first field
            // that has come since takes it.
            QWidget *focus = QApplication::focusWidget();
            if (isTopBarrier() && ((focus == this && m_awaitsControl) || (focus && focus == m_autoFocus)))
                if (QWidget *first = firstControl(m_dialog); first && first != focus)
                    focusAutomatically(first);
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

    void giveInitialFocus()
    {
        QWidget *asked = m_dialog && !m_opened ? m_dialog->focusWidget() : nullptr;
        m_opened = true;
        if (QWidget *first = m_dialog ? Dialogs::initialFocus(m_dialog) : nullptr) {
            focusAutomatically(first);
            // The control the dialog opened on by its own choice keeps the focus when a field comes later.
            if (first == asked)
                m_autoFocus = nullptr;
        } else {
            setFocus(Qt::OtherFocusReason);
            m_awaitsControl = true;
        }
    }

    // Focus that the barrier chose; a field arriving later may take it over while it stays there.
    void focusAutomatically(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        m_autoFocus = Dialogs::isField(widget) ? nullptr : widget;
        m_awaitsControl = false;
    }

    // Enter presses the focused button of the dialog, else its default one, as in a
    // desktop dialog (outside a QDialog a push button leaves Enter to its parent).
    void pressDefaultButton()
    {
        if (!m_dialog)
            return;
        auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        if (!qobject_cast<QPushButton *>(focused) && !qobject_cast<QToolButton *>(focused) && !qobject_cast<QRadioButton *>(focused))
            focused = nullptr; // a box is ticked with Space; a radio button's choice is its action
        if (usableIn(m_dialog, focused)) {
            focused->click();
            return;
        }
        if (QAbstractButton *b = Dialogs::defaultButton(m_dialog))
            b->click();
    }

    // Enter in a one-line field of the dialog on top presses its default button,
    // and the field's own reaction to Enter does not run as well: one press, one action.
    bool pressesDefaultFromField(QWidget *field, QKeyEvent *event)
    {
        if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || !qobject_cast<QLineEdit *>(field)
            || !m_dialog || !m_dialog->isAncestorOf(field) || !isTopBarrier())
            return false;
        QAbstractButton *button = Dialogs::defaultButton(m_dialog);
        if (!button)
            return false;
        if (!event->isAutoRepeat())
            button->click();
        return true;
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
    QString m_returnFocusName;
    QMetaObject::Connection m_focusWatch;
    DialogOptions m_options;
    Completion<QVariant> m_result;
    QSize m_naturalSize;
    QSize m_ownMinimum;
    QSize m_loweredMinimum{-1, -1};
    bool m_followsText = false;
    QPointer<QWidget> m_autoFocus;
    bool m_awaitsControl = false;
    bool m_opened = false;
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

void Dialogs::markDefault(QAbstractButton *button)
{
    if (auto *push = qobject_cast<QPushButton *>(button))
        push->setDefault(true);
    else if (button)
        button->setProperty(kDefaultProperty, true);
}

void Dialogs::markCancel(QAbstractButton *button)
{
    if (button)
        button->setProperty(kCancelProperty, true);
}

QAbstractButton *Dialogs::defaultButton(QWidget *dialog) { return markedButton(dialog, kDefaultProperty); }

QAbstractButton *Dialogs::cancelButton(QWidget *dialog) { return markedButton(dialog, kCancelProperty); }

bool Dialogs::isField(const QWidget *w)
{
    if (auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (auto *rich = qobject_cast<const QTextEdit *>(w))
        return !rich->isReadOnly();
    if (auto *radio = qobject_cast<const QRadioButton *>(w))
        return radio->isChecked();
    return qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QComboBox *>(w);
}

QWidget *Dialogs::initialFocus(QWidget *dialog)
{
    if (!dialog)
        return nullptr;
    // The dialog asked for one itself (a prefilled address gives the password field).
    if (QWidget *asked = dialog->focusWidget(); asked && tabChain(dialog).contains(asked))
        return asked;
    return firstControl(dialog);
}

void Dialogs::markDestructive(QAbstractButton *button)
{
    if (button)
        button->setProperty(kDestructiveProperty, true);
}

bool Dialogs::isDestructive(const QAbstractButton *button)
{
    return button && button->property(kDestructiveProperty).toBool();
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
