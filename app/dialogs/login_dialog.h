#pragma once
// The modal sign-in and sign-up card: validates the form on submit, runs the
// account flows through AuthService, maps backend failures to translated
// messages and remembers the last e-mail address ("last_login_email").
// Its result is true after a successful sign-in, false from the close button.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <exception>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

class LoginDialog : public QFrame {
    Q_OBJECT
public:
    enum class Mode { signIn, signUp };

    explicit LoginDialog(QWidget *parent = nullptr);

    // Opens a fresh dialog over the main window and completes with its result.
    static QCoro::Task<bool> showLoginDialog(bool barrierDismissible = true);

    Mode mode() const { return m_mode; }
    bool isLoading() const { return m_loading; }
    bool passwordHidden() const { return m_passwordHidden; }

    // Key of the message for a failure's text (lower-cased fragment table).
    static QString errorKeyFor(const QString &failureText);
    static bool isValidEmail(const QString &email);
    // Empty when the field passes, else the translation key of its message.
    static QString emailValidationKey(const QString &email);
    static QString passwordValidationKey(const QString &password);

    static constexpr int kLongMessageChars = 30;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void retranslate();
    void applyMode();
    void setLoading(bool loading);
    void setErrorText(const QString &text, bool shown = true);
    bool validate();
    void fadeTo(double opacity, int ms);

    QCoro::Task<> _loadLastEmail();
    QCoro::Task<> _switchMode();
    QCoro::Task<> _submit();
    QCoro::Task<> _forgotPassword();
    QCoro::Task<> _showFailure(QString message);
    QCoro::Task<> _requestRecovery(QString email);
    QString _getLocalizedErrorMessage(const std::exception_ptr &error);

    Mode m_mode = Mode::signIn;
    bool m_loading = false;
    bool m_passwordHidden = true;
    bool m_resetCheckRunning = false;
    bool m_shown = false;

    QGraphicsOpacityEffect *m_opacity = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLabel *m_emailError = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_passwordError = nullptr;
    QToolButton *m_eye = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_termsRow = nullptr;
    QCheckBox *m_terms = nullptr;
    QLabel *m_termsText = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_orLabel = nullptr;
    QPushButton *m_switch = nullptr;
    QPushButton *m_forgot = nullptr;
    QToolButton *m_close = nullptr;
};
