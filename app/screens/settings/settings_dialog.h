#pragma once
// The settings dialog: a header, a rail of four pages (profile, referral, app
// settings, about) and the selected page, created anew at each selection.
// Below 600 logical pixels of window width it fills the window; otherwise it is
// a 760 x 720 card. Whether a tap outside closes it is decided at opening.
#include <QFrame>
#include <QList>
#include <QPointer>

class QLabel;
class QPropertyAnimation;
class QToolButton;
class QVBoxLayout;

// Opens the dialog over the window at page index (1 referral, 2 app settings)
// and returns at once.
void showSettingsDialog(QWidget *context, int index);

class SettingsDialog : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 720;
    static constexpr int kMargin = 16;
    static constexpr int kHeaderHeight = 44;
    static constexpr int kRailWidth = 60;
    static constexpr int kRailAnimationMs = 300;

    explicit SettingsDialog(int index, QWidget *parent = nullptr);

    int selectedIndex() const { return m_selected; }
    bool fillsWindow() const { return m_fillsWindow; }
    // The card that holds header and body (objectName "settingsCard").
    QWidget *card() const { return m_card; }
    QWidget *currentPage() const { return m_page; }
    void select(int index);
    void setDismissible(bool on) { m_dismissible = on; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutCard();
    void retranslate();
    void restyleRail();
    void moveRailIndicator(bool animate);
    QWidget *buildHeader();
    QWidget *buildRail();

    int m_selected = 2;
    bool m_dismissible = true;
    bool m_fillsWindow = false;
    bool m_focusedOnce = false;
    QWidget *m_card = nullptr;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
    QLabel *m_title = nullptr;
    QToolButton *m_close = nullptr;
    QList<QToolButton *> m_entries;
    QFrame *m_railIndicator = nullptr;
    QPointer<QPropertyAnimation> m_railAnimation;
};
