#pragma once
// The control panel's scrolling notice: one line moving left at 30 px/s with
// 50 px of blank space between passes and a 1 s pause after each pass; each
// pass speeds up over 1 s and eases out over its last 0.5 s. Empty, it is a
// 30 px space that takes no taps.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class ControlPanelMarquee : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanelMarquee(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The left edge of the text, relative to the widget, at ms after the start.
    double offsetAt(qint64 ms) const;
    // It ticks only while it has a text and is on screen.
    bool ticking() const { return m_ticker.isActive(); }
    // Another page lies over it (the server page): it stands still meanwhile.
    void setCovered(bool covered);

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTicker();

    QString m_text;
    QTimer m_ticker;
    bool m_covered = false;
    QElapsedTimer m_clock;
};
