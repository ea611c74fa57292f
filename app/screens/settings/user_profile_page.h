#pragma once
// The account page: who is signed in, sign-in and sign-out, and the e-mail and
// password changes through AuthService. It keeps no copy of the account: every
// build reads the current session.
#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class IpLookupCancelToken;
class QLabel;
class QVBoxLayout;

class UserProfilePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 600;

    explicit UserProfilePage(QWidget *parent = nullptr);

    bool isRefreshing() const { return m_refreshing; }

    QCoro::Task<> loadUserInformation();
    QCoro::Task<> refresh();

    // Empty when the field passes, else the translation key of its message.
    static QString currentPasswordError(const QString &text);
    static QString newEmailError(const QString &text);
    static QString newPasswordError(const QString &text);
    static QString confirmationError(const QString &text, const QString &newPassword);

    // Whether the shown layout is the narrow one.
    bool isNarrowLayout() const { return m_builtNarrow; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> _showToLoginORRegister();
    QCoro::Task<> _showLogoutConfirmation();
    QCoro::Task<> _clickChangeEmail();
    QCoro::Task<> _clickChangePassword();
    QWidget *_showLoadingDialog(const QString &text, IpLookupCancelToken *cancel);
    void _showMessageDialog(const QString &text, bool isError = false);
    QWidget *_buildUserInfoPanel(QWidget *parent);
    QWidget *_buildSectionHeader(const QString &title, QWidget *parent);
    QWidget *_buildActionTile(const QString &title, const QString &subtitle, const QString &icon, const QString &name,
                              std::function<void()> onTap, QWidget *parent);
    void build();
    int contentPadding() const;
    QString shownEmail(const QLabel *label, const QString &text) const;
    void fill(QVBoxLayout *column);

    bool m_refreshing = false;
    bool m_builtNarrow = false;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_outer = nullptr;
};
