#pragma once
// A plain alert card (title, text, a row of buttons) shown over the main window;
// each button closes it with its own result. The screens' small dialogs
// (confirmations, warnings, notices) are all this one card.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QString>
#include <QVariant>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// primary: filled, and what Enter does. cancel: what Escape does where a tap
// outside does not close the card. destructive: in the alert colour, and never
// what Enter does.
struct DialogButton {
    QString text;
    QVariant result;
    bool primary = false;
    bool cancel = false;
    bool destructive = false;
};

// Built outside coroutines: g++ 12 rejects braced lists inside them.
// One button: Enter and Escape both press it.
QList<DialogButton> okButton(const QString &text);
// A cancelling first button and a confirming, primary second.
QList<DialogButton> twoButtons(const QString &first, const QVariant &firstResult, const QString &second,
                               const QVariant &secondResult);
// A question before an action that cannot be undone (delete, sign out, reset):
// the cancelling button is what Enter does; the action, in the alert colour, only a press.
QList<DialogButton> destructiveButtons(const QString &cancel, const QVariant &cancelResult, const QString &action,
                                       const QVariant &actionResult);

class SimpleDialog : public QFrame {
    Q_OBJECT
public:
    // objectNames: "simpleDialogTitle", "simpleDialogText", buttons "simpleDialogButton".
    SimpleDialog(const QString &title, const QString &text, const QList<DialogButton> &buttons, int width = 400,
                 QWidget *parent = nullptr);

    // Widgets added here go between the text and the buttons.
    QVBoxLayout *body() const { return m_body; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *textLabel() const { return m_text; }
    QList<QPushButton *> buttons() const { return m_buttons; }
    // A close button beside the title ("simpleDialogClose"); it closes with no result.
    void addCloseButton(const QString &tooltip);
    // An icon before the title ("simpleDialogTitleIcon"), in the title's colour
    // unless one is given.
    void setTitleIcon(const QString &name, const QColor &colour = QColor());
    // The row ("simpleDialogHeader") that holds the title with its icon and
    // close button, made on first use.
    QWidget *titleRow();

    // Shows the card and completes with the result of the button pressed
    // (dismissResult after a tap outside, when that is allowed).
    static QCoro::Task<QVariant> open(SimpleDialog *dialog, bool barrierDismissible = true, QVariant dismissResult = {});
    static QCoro::Task<QVariant> alert(QString title, QString text, QList<DialogButton> buttons,
                                       bool barrierDismissible = true, int width = 400);

private:
    QHBoxLayout *header();

    QLabel *m_title = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_text = nullptr;
    QVBoxLayout *m_body = nullptr;
    QList<QPushButton *> m_buttons;
};
