#pragma once
// Download links for the other editions: one tab per platform with its
// instructions, a download card (copy the address or open it in the browser),
// QR codes for phones and, for iOS, a personal configuration link made for the
// signed-in user. Nothing is downloaded by the app itself.
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QLineEdit;
class QStackedLayout;
class QTabWidget;

class AppDownloadPage : public QWidget {
    Q_OBJECT
public:
    explicit AppDownloadPage(QWidget *parent = nullptr);

    QTabWidget *tabs() const { return _tabController; }
    QString iosLink() const { return _iosLink; }
    QString androidDownUrl() const { return _androidDownUrl; }
    QString sorvikDownloadTxtLink() const { return _sorvikDownloadTxtLink; }
    QString iosDownloadTxtLink() const { return _iosDownloadTxtLink; }

    QCoro::Task<> _onViewIosLink();
    static void copyDownUrl(const QString &address);
    static QCoro::Task<> openDownUrl(QString address);

private:
    void _initializeApp();
    // Builds every tab's content; each logs its usage event.
    void build();
    QWidget *_buildSorvikTab();
    QWidget *_buildIOSTab();
    QWidget *_buildHarmonyOSTab();
    QWidget *_buildAndroidTab();
    QWidget *_buildMacOSTab();
    QWidget *_buildWindowsTab();
    QWidget *_buildLinuxTab();
    QWidget *_buildOtherDevicesTab();
    QWidget *qrTab(const QString &header, bool harmony);
    QWidget *desktopTab(const QString &header, const QString &instructionsKey, const QString &address);
    QWidget *_buildDownloadCard(const QString &address, const QString &title, QWidget *parent);
    QWidget *buildRightPanel(bool fixedHeight, QWidget *parent);
    static QCoro::Task<> _showDownloadDialog(QString title, QString address);
    static QCoro::Task<bool> _showTermsDialog();

    QStackedLayout *m_stack = nullptr;
    QTabWidget *_tabController = nullptr;
    QLineEdit *_iosLinkController = nullptr;
    QString _androidDownUrl, _windowsDownUrl, _macosDownUrl, _linuxDownUrl;
    QString _iosDownloadTxtLink;
    qint64 _iosDownloadVersion = 0;
    QString _iosLink;
    QString _sorvikDownloadTxtLink;
    qint64 _sorvikDownloadVersion = 0;
};
