#pragma once
// Dialogs over the main window: a barrier covers the window, the dialog sits on
// it, and a coroutine awaits the dialog's result. Whether a tap on the barrier
// (or Escape) dismisses the dialog is decided when it opens; one that cannot be
// dismissed so takes Escape as a press of its cancel button, when it has one.
// A dialog opens with the focus on the widget it asked for, else its first field,
// else its default button, else its first control; the focus stays in the
// dialog on top while it is open and returns where it was when it closes.
// Enter presses the focused push, tool or radio button, else the default one,
// exactly once: in a one-line field it presses the default button and nothing
// else. A choice of radio buttons counts as a field, entered at the one chosen.
#include "engine/export.h"
#include <QColor>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QVariant>

class QAbstractButton;
class QWidget;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

inline constexpr int kDialogFillBreakpoint = 600;

// The main window is narrower than the breakpoint: the narrow layouts follow the
// window, not the page. False while there is no window.
bool windowIsNarrow(int breakpoint = kDialogFillBreakpoint);

struct DialogOptions {
    bool barrierDismissible = true;
    QVariant dismissResult;   // the result when the barrier or Escape dismissed the dialog
    bool fillWindow = false;  // the dialog covers the whole window instead of keeping its size
    QColor barrierColor = QColor(0, 0, 0, 0x8A);
};

// Below the breakpoint a dialog fills the window and cannot be dismissed from
// outside (there is no outside); otherwise it keeps its fixed size.
struct DialogLayout {
    bool fillWindow = false;
    bool barrierDismissible = true;
    QSize size;
};

class Dialogs {
public:
    // Shows dialog (ownership passes to the barrier) and completes with its result.
    // The dialog opens at once, whether or not the task is awaited.
    static QCoro::Task<QVariant> show(QWidget *dialog, DialogOptions options = {});
    // Closes the open dialog that is widget or holds it; false when there is none.
    static bool close(QWidget *widget, const QVariant &result = {});
    static bool isOpen(QWidget *dialog);
    static int openCount();
    // The barrier the dialog sits on (objectName "dialogBarrier"), or nullptr.
    static QWidget *barrierOf(QWidget *dialog);

    // Enter presses button (a push button's own default flag counts too); Escape
    // presses the cancel button of a dialog that a tap outside does not close.
    static void markDefault(QAbstractButton *button);
    static void markCancel(QAbstractButton *button);
    // The visible, enabled default or cancel button of dialog, or nullptr.
    static QAbstractButton *defaultButton(QWidget *dialog);
    static QAbstractButton *cancelButton(QWidget *dialog);
    // An action that cannot be undone (delete, reset, sign out): never the default.
    static void markDestructive(QAbstractButton *button);
    static bool isDestructive(const QAbstractButton *button);
    // Where the focus goes when dialog opens (see above), or nullptr when it holds no control.
    static QWidget *initialFocus(QWidget *dialog);
    // Whether w is a field: where the user types or chooses a value (a choice of
    // radio buttons is entered at the one chosen).
    static bool isField(const QWidget *w);

    static DialogLayout layoutFor(int windowWidth, QSize fixedSize, int breakpoint = kDialogFillBreakpoint);
    // The layout rule for the main window's width now, applied to dialog (its size) and to options.
    static DialogOptions applyLayout(QWidget *dialog, QSize fixedSize, DialogOptions options = {},
                                     int breakpoint = kDialogFillBreakpoint);

    // A spinner over the window (objectName "loadingDialog"); a tap outside never closes it.
    static void showLoading();
    static void hideLoading();
    static bool isLoadingShown();
};

} // namespace engine

QUORVIX_ENGINE_API_END
