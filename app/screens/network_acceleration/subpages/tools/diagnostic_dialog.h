#pragma once
// The diagnostic: five checks run one after another (internet, standard servers,
// selected server, installed helper tool, account backend), each shown as it
// finishes, then a summary. A finished run logs "diagnosis"; nothing is stored.
#include "utils/server_record.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QVariantMap>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

class DiagnosticDialog : public QFrame {
    Q_OBJECT
public:
    // fillWindow: the full-window presentation of narrow windows.
    explicit DiagnosticDialog(bool fillWindow = false, QWidget *parent = nullptr);

    static constexpr int kTotalSteps = 5;
    static constexpr int kConnectTimeoutMs = 5000;

    // DiagnosticDialogState
    bool hasStarted = false;
    bool isDiagnosing = false;
    bool isComplete = false;
    bool networkOk = false, serviceOk = false, systemPermissionOk = false, backendOk = false, currentServerOk = false;
    int currentStep = 0;
    int totalSteps = kTotalSteps;
    QString networkDetails, serviceDetails, systemPermissionDetails, backendDetails, currentServerDetails;

    QCoro::Task<> _startDiagnosis();

    // {"success", "responseTime"} or {"success": false, "error"}.
    static QCoro::Task<QVariantMap> _testServerConnection(ServerRecord server);
    // Whole milliseconds to connect, 0 when the connect failed.
    static QCoro::Task<int> _testTcpConnection(QString host, int port);
    // The helper tool file whose presence step 3 checks.
    static QString helperToolPath();

private:
    // The dialog is gone or closed: a run in progress stops at its next step.
    static bool closed(const QPointer<DiagnosticDialog> &dialog);
    QCoro::Task<> _checkNetworkConnection();
    QCoro::Task<> _checkServiceAvailability();
    QCoro::Task<> _checkCurrentServerAvailability();
    QCoro::Task<> _checkSystemPermission();
    QCoro::Task<> _checkMemberSystemAvailability();
    void resetResults();
    void refresh();
    bool flagOf(int step) const;
    QString detailsOf(int step) const;

    QStackedWidget *m_views = nullptr;
    QLabel *m_heading = nullptr;
    QProgressBar *m_progress = nullptr;
    struct StepView {
        QFrame *card = nullptr;
        QWidget *spinner = nullptr;
        QLabel *mark = nullptr;
        QToolButton *toggle = nullptr;
        QLabel *details = nullptr;
        bool expanded = false;
    };
    QList<StepView> m_steps;
    QLabel *m_summary = nullptr;
    QPushButton *m_restart = nullptr;
};
