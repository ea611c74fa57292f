#pragma once
// The turning arc shown while a document loads.
#include <QWidget>

class MarkdownSpinner : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownSpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(36, 36); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_angle = 0;
    int m_timer = 0;
};
