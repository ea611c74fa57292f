#pragma once
// The speed test: downloads one test file directly and then, when the proxy ran
// as the dialog opened, through the local SOCKS port, and compares the speeds.
// Nothing is stored; the typed address lives as long as the dialog.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <memory>

class QLabel;
class QLineEdit;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QWidget;

class NetworkSpeedTestDialog : public QFrame {
    Q_OBJECT
public:
    explicit NetworkSpeedTestDialog(bool fillWindow = false, QWidget *parent = nullptr);
    ~NetworkSpeedTestDialog() override;

    static constexpr int kReceiveTimeoutMs = 30000;
    static constexpr int kMaxRedirects = 5;
    static const char *userAgent();
    // bytes over whole milliseconds, in megabits per second; 0 when no time passed.
    static double megabitsPerSecond(qint64 bytes, qint64 elapsedMs);

    // _NetworkSpeedTestDialogState
    bool isTesting() const { return _isTesting; }
    bool isProxyRunning() const { return _isProxyRunning; }
    bool isTestCompleted() const { return _isTestCompleted; }
    double directSpeed() const { return _directSpeed; }
    double proxySpeed() const { return _proxySpeed; }
    QString errorMessage() const { return _errorMessage; }
    QString statusText() const { return _statusText; }

    QCoro::Task<> _startSpeedTest();
    void _stopDirectTest();
    void _stopProxyTest();
    void _cancelAllRequests();

    struct CancelHandle {
        QPointer<QNetworkReply> reply;
        bool cancelled = false;
        void cancel();
    };

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void _loadSettings();
    void _checkProxyStatus();
    QCoro::Task<> _testDirectSpeed();
    QCoro::Task<> _testProxySpeed();
    QCoro::Task<> downloadStep(bool proxy);
    QCoro::Task<> runProxyStep();
    void onProgress(bool proxy, qint64 received, qint64 total, qint64 elapsedMs);
    void completeRun();
    void refresh();
    // What a received chunk changes: the rows' figures and the status line.
    void refreshProgress();

    QLineEdit *_urlController = nullptr;
    bool _isTesting = false;
    bool _isProxyRunning = false;
    bool _isTestCompleted = false;
    bool _proxyFailed = false;
    double _directSpeed = 0;
    double _proxySpeed = 0;
    QString _errorMessage;
    QString _statusText;
    double _directProgress = 0;
    double _proxyProgress = 0;
    bool _isDirectTesting = false;
    bool _isProxyTesting = false;
    std::shared_ptr<CancelHandle> _directCancelToken;
    std::shared_ptr<CancelHandle> _proxyCancelToken;
    // Counts runs, so that a download of an earlier run never writes into the current one.
    int m_run = 0;

    struct ProgressRow {
        QWidget *row = nullptr;
        QLabel *icon = nullptr;
        QLabel *speed = nullptr;
        QPushButton *stop = nullptr;
        QProgressBar *bar = nullptr;
        QLabel *percent = nullptr;
    };
    ProgressRow m_directRow, m_proxyRow;
    QLabel *m_badge = nullptr;
    QPushButton *m_start = nullptr;
    QWidget *m_progressPanel = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_results = nullptr;
    QLabel *m_directResult = nullptr;
    QWidget *m_proxyResults = nullptr;
    QLabel *m_proxyResult = nullptr;
    QLabel *m_compareLine = nullptr;
    QLabel *m_compareDetail = nullptr;
    QLabel *m_compareAdvice = nullptr;
    QFrame *m_compareBox = nullptr;
};
