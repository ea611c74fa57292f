#pragma once
// The port scanner: plain TCP connects to one port or to every port of a range
// of one host, at most 50 pending at a time, each given 500 ms. Open ports are
// listed with the service usually found there. Nothing is stored.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

class PortScannerDialog : public QFrame {
    Q_OBJECT
public:
    explicit PortScannerDialog(QWidget *parent = nullptr);
    ~PortScannerDialog() override;

    static constexpr int kMaxPending = 50;
    static constexpr int kConnectTimeoutMs = 500;

    // The service name of the table, or the empty text for a port not in it.
    static QString serviceName(int port);

    bool isScanning() const { return m_isScanning; }
    bool isComplete() const { return m_isComplete; }
    QList<int> openPorts() const { return m_openPorts; }
    QString statusMessage() const { return m_statusMessage; }
    QString errorMessage() const { return m_errorMessage; }
    double progress() const { return m_progress; }

    QCoro::Task<> _startPortScan();
    void _stopScan();

    // Shared with the probes, which may outlive the dialog.
    struct ScanRun {
        bool stopRequested = false;
        int finished = 0;
        int total = 0;
    };

    // A probe's completion action: counts it and, for an open port, lists it.
    void probeFinished(int port, bool open);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    static QCoro::Task<> _scanPorts(QPointer<PortScannerDialog> dialog, std::shared_ptr<ScanRun> run, QString host,
                                    int startPort, int endPort);
    void refresh();
    void rebuildOpenPortLists();

    // _PortScannerDialogState
    QLineEdit *m_hostInput = nullptr;
    QLineEdit *m_startPortInput = nullptr;
    QLineEdit *m_endPortInput = nullptr;
    bool m_isRangeMode = false;
    bool m_isScanning = false;
    bool m_isComplete = false;
    QString m_errorMessage;
    QString m_statusMessage;
    double m_progress = 0;
    QList<int> m_openPorts;
    std::shared_ptr<ScanRun> m_run;
    QString m_scanHost;

    QStackedWidget *m_views = nullptr;
    QCheckBox *m_rangeBox = nullptr;
    QLabel *m_rangeInfo = nullptr;
    QLabel *m_startLabel = nullptr;
    QWidget *m_endField = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_scanningHost = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_scanStatus = nullptr;
    QLabel *m_openCount = nullptr;
    QVBoxLayout *m_scanList = nullptr;
    QLabel *m_completeHost = nullptr;
    QLabel *m_completeStatus = nullptr;
    QVBoxLayout *m_completeList = nullptr;
    // What the lists show now; a probe that changes neither rebuilds nothing.
    QList<int> m_shownPorts;
    int m_shownScanning = -1;
};
