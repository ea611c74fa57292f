#pragma once
// The control panel's round status button: three concentric circles with the
// power icon and the state's text; it turns and pulses while connecting, pops in
// and shimmers once on arriving connected, and breathes while disconnected.
// Its ticker runs only while an effect moves and the button is on screen; the
// still circles are drawn once into a picture, which a breathing frame draws
// scaled. The first frame's circles are drawn on a worker while the window is
// built.
#include "screens/network_acceleration/subpages/control_panel_state.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QPixmap>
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
    // Whether the repaint ticker runs, and how often.
    bool ticking() const { return m_ticker.isActive(); }
    int tickInterval() const { return m_ticker.interval(); }
    // Another page lies over it (the server page): nothing it draws is seen.
    void setCovered(bool covered);

    // The turning and pulsing of connecting, and the pop-in and shimmer of connected.
    static constexpr int kMotionTickMs = 33;
    // The breath moves the ring's edge by about 4 pixels a second, in eight
    // steps each way: a step every 200 ms moves it less than a pixel, at a sixth
    // of the cost of 30 frames a second.
    static constexpr int kBreathTickMs = 200;
    static constexpr int kBreathSteps = 8;
    static constexpr int kConnectedEffectsMs = 1400;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    QSize sizeHint() const override { return {240, 240}; }

private:
    void tick();
    void updateTicker();
    QColor stateColour() const;
    // What the rings, the discs and the power icon show: all that a worker needs to draw them.
    struct Circles {
        bool connected;
        QColor colour;
        QColor base;
    };
    // And the state's text over them, drawn on the UI thread.
    struct Look {
        Circles circles;
        QFont font;
        QString text;
    };
    Circles circles() const;
    Look look() const;
    static QString circlesKey(const Circles &circles, qreal ratio);
    static QString stillKey(const Look &look, qreal ratio);
    // The circles, icon and text, still. The breath and the pop-in draw it
    // scaled: one picture, not one for each size.
    const QPixmap &stillPicture();
    static QImage drawStillCircles(const Circles &circles, qreal ratio);
    void _drawStillAhead();
    static void paintCircles(QPainter &p, const Circles &circles, qint64 ms, bool moving);
    static void paintText(QPainter &p, const Look &look);

    ProxyConnectionState m_state = ProxyConnectionState::disconnected;
    QString m_text;
    double m_scale = 1.0;
    QTimer m_ticker;
    bool m_covered = false;
    QElapsedTimer m_since; // time in the current state, for the effects
    QPixmap m_still;
    QString m_stillKey;
    QFuture<QImage> m_stillAhead; // the first frame's circles, drawn for m_aheadKey (a circlesKey)
    QString m_aheadKey;
    bool m_painted = false;
};
