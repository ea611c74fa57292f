#pragma once
// The application's main screen: a sidebar of five entries (control panel, rule
// editor, network settings, toolbox, app download) and the selected entry's
// page. Below 600 pixels of width the sidebar becomes a drawer behind an app
// bar that also offers the FAQ.
#include <QFrame>
#include <QLabel>
#include <functional>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class NetworkSpeedIndicator;
class QPushButton;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

// The app icon in the sidebar's header: a rounded image with a hover border.
class _AppIconButton : public QLabel {
    Q_OBJECT
public:
    _AppIconButton(std::function<void()> onTap, const QString &tooltip, QWidget *parent = nullptr);
    bool hovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onTap;
    bool m_hovered = false;
};

class NetworkAccelerationPage : public QWidget {
    Q_OBJECT
public:
    explicit NetworkAccelerationPage(QWidget *parent = nullptr);

    int selectedIndex() const { return m_selected; }
    void selectIndex(int index);
    bool isNarrow() const { return m_narrow; }
    bool isDrawerOpen() const;
    void openDrawer();
    QWidget *currentPage() const { return m_current; }

    static constexpr int kNarrowBreakpoint = 600;
    static constexpr int kSidebarWidth = 220;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> _initializeApp();
    QWidget *_buildPage(int index);
    QWidget *_buildSidebar();
    QWidget *_buildSettingsButton(bool extended);
    QWidget *_buildUpdateButton(bool extended);
    // The selected entry carries the theme's primary colour, so a theme change restyles them.
    void _styleEntries();
    void _clickToDashPage();
    void _clickToHomeURLPage();
    void _closeDrawerIfNeeded();
    void _showFAQ();
    void applyWidth();
    void retranslate();
    // The page on screen built anew (in the language and the theme now), keeping its state.
    void _rebuildCurrentPage();
    void _styleReferralButton(QToolButton *button);

    int m_selected = 0;
    QString m_builtLocale; // the language the page on screen was built in
    bool m_narrow = false;
    bool _needUpdate = false;
    QString _appVersion = QStringLiteral("3.0.0");

    QWidget *m_appBar = nullptr;
    QPushButton *m_appBarTitle = nullptr;
    QWidget *m_sidebar = nullptr;
    QFrame *m_drawer = nullptr;
    QWidget *m_drawerScrim = nullptr;
    QHBoxLayout *m_row = nullptr;
    QWidget *m_leftGap = nullptr;
    QWidget *m_rightGap = nullptr;
    QWidget *m_pageArea = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_current;
    QList<QPushButton *> m_entries;
    QLabel *m_appName = nullptr;
    QLabel *m_version = nullptr;
    QWidget *m_updateButton = nullptr;
    QWidget *m_updateGap = nullptr;
    NetworkSpeedIndicator *m_speed = nullptr;
};
