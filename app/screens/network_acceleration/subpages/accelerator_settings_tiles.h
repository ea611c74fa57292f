#pragma once
// The network settings page's building blocks: the on/off switch and the tile
// (icon, bold title, small description, controls at its end). A tile made
// adaptive puts its controls under the description below 600 pixels of width,
// and may cut the description there to two lines ending in an ellipsis.
#include <QAbstractButton>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;

class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(40, 22); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

class SettingsTile : public QWidget {
    Q_OBJECT
public:
    SettingsTile(const QString &icon, const QString &title, const QString &description, QWidget *parent = nullptr);

    // The row at the tile's end (or under the description when narrow).
    QHBoxLayout *controls() const { return m_controls; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *descriptionLabel() const { return m_description; }
    void setAdaptive(bool adaptive, bool twoLineDescription = false);
    bool isNarrow() const { return m_narrow; }

    static constexpr int kNarrowWidth = 600;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place(bool narrow);
    void cutDescription();

    QGridLayout *m_grid = nullptr;
    QWidget *m_controlBox = nullptr;
    QHBoxLayout *m_controls = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    bool m_adaptive = false;
    bool m_narrow = false;
    bool m_twoLineDescription = false;
    QString m_descriptionText;
};
