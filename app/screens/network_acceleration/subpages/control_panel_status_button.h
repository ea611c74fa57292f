#pragma once
// The control panel's round status button: three concentric circles with the
// power icon and the state's text; it turns and pulses while connecting, pops in
// and shimmers once on arriving connected, and breathes while disconnected.
#include "screens/network_acceleration/subpages/control_panel_state.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class ControlPanelStatusButton : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanelStatusButton(QWidget *parent = nullptr);

    void setState(ProxyConnectionState state, const QString &text);
    ProxyConnectionState state() const { return m_state; }
    QString text() const { return m_text; }
    // The disconnect animation's scale; 1 when none runs.
    void setScale(double scale);
    double scale() const { return m_scale; }
    bool tappable() const;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    QSize sizeHint() const override { return {240, 240}; }

private:
    ProxyConnectionState m_state = ProxyConnectionState::disconnected;
    QString m_text;
    double m_scale = 1.0;
    QTimer m_ticker;
    QElapsedTimer m_since; // time in the current state, for the effects
};
