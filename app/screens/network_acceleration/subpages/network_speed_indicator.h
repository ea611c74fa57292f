#pragma once
// The machine's upload and download speed in the sidebar's footer, refreshed
// every second while the application is active and it is shown, connected or not.
#include "engine/app_host.h"
#include "widgets/painted_widgets.h"

#include <QTimer>

#include <QCoro/QCoroTask>

class QLabel;

// On a rounded frame with a diagonal gradient, in the palette's colours.
class NetworkSpeedIndicator : public RoundedFrame {
    Q_OBJECT
public:
    explicit NetworkSpeedIndicator(bool extended, QWidget *parent = nullptr);

    void setExtended(bool extended);
    bool isMonitoring() const { return m_timer.isActive(); }
    QString uploadSpeedText() const { return m_uploadSpeedText; }
    QString downloadSpeedText() const { return m_downloadSpeedText; }

    static QString _formatSpeed(double bytesPerSecond);

    static constexpr int kRefreshMs = 1000;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _startSpeedMonitoring();
    void _stopSpeedMonitoring();
    // Polls only while the application is active and the indicator is shown
    // (the narrow window's drawer closed hides it).
    void _updateMonitoring();
    QCoro::Task<> _updateNetworkSpeed();
    void _handleAppLifecycleStateChange(engine::LifecycleState state);
    QWidget *_buildSpeedItem(bool upload, QLabel **text);
    // Badges and layout for the extended flag; then the texts.
    void redraw();
    void showSpeeds();

    bool m_extended = true;
    QTimer m_timer;
    bool m_appActive = true;
    QString m_uploadSpeedText = QStringLiteral("0 KB/s");
    QString m_downloadSpeedText = QStringLiteral("0 KB/s");
    QLabel *m_upload = nullptr;
    QLabel *m_download = nullptr;
    QWidget *m_separator = nullptr;
};
