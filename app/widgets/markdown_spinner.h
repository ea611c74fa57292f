#pragma once
// The turning arc shown while a document loads.
#include <QWidget>

class QAbstractButton;

class MarkdownSpinner : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownSpinner(QWidget *parent = nullptr);
    // A small spinner centred in the button, in the given colour, hidden
    // until shown; it stands in for the button's text while it turns.
    static MarkdownSpinner *inButton(QAbstractButton *button, const QColor &colour, int side = 18);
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
