#pragma once
// The app's one home screen: shows the acceleration page and does the window's
// work of a run: the tray icon, the configuration service and the loopback
// control interface, the legacy-account migration, sizing the window once a
// configuration is ready, the wrong-build warning, the close and minimise
// events, and telling the user when the backend has ended the session.
#include "engine/window_manager.h"

#include <QStringList>
#include <QWidget>
#include <functional>

#include <QCoro/QCoroTask>

class NetworkAccelerationPage;

class HomePage : public QWidget, public engine::WindowListener {
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);
    ~HomePage() override;

    bool hideOnTray() const { return m_hideOnTray; }
    NetworkAccelerationPage *accelerationPage() const { return m_page; }

    void onWindowClose() override;
    void onWindowMinimize() override;

    // Runs a system program with arguments and answers its standard output.
    using ProgramRunner = std::function<QString(const QString &program, const QStringList &arguments)>;
    // True only for an Intel build running translated on Apple silicon.
    static bool isTranslatedIntelBuild(const ProgramRunner &run);
    static QString runProgram(const QString &program, const QStringList &arguments);
    static void setProgramRunner(ProgramRunner runner);

    // Whether our tray icon is in the desktop's tray; null restores the real check.
    static void setSystemTrayCheck(std::function<bool()> check);

    // Bounded wait for a close to stop the proxy before the program ends.
    static constexpr int kCloseStopWaitMs = 5000;

private:
    void initState();
    QCoro::Task<> _initializeApp();
    QCoro::Task<> _reloadSystray();
    // Sizes the window and checks the build, once a configuration is there.
    void _onConfigReady();
    void _checkStartMaxWindow();
    QCoro::Task<> _checkPlatformConsistency();
    QCoro::Task<> _checkOldUserStatus();
    QCoro::Task<> _showWrongBuildDialog();
    // The backend ended the session: the user is told, and may sign in again.
    QCoro::Task<> _showSessionEnded();
    bool canHideToTray() const;
    QCoro::Task<> _closeAfterStop();
    void _finishClose();

    bool m_hideOnTray = false;
    bool m_closing = false;    // a close waits for the proxy to stop
    bool m_closeReady = false; // the close that follows that stop
    bool m_sessionEndedShown = false;
    NetworkAccelerationPage *m_page = nullptr;
};
