#pragma once
// The toolbox: six tool cards. Three tools are dialogs of this page (the exit
// address, directly and through the local SOCKS port; the system's DNS servers;
// the FAQ); the other three open their own dialogs. Nothing found is kept.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QScrollArea;

class ToolboxPage : public QWidget {
    Q_OBJECT
public:
    explicit ToolboxPage(QWidget *parent = nullptr);

    // Grid columns for the width available to the grid.
    static int columnsFor(int gridWidth) { return gridWidth >= 600 ? 3 : 2; }
    int columnCount() const { return m_columns; }

    // The exit text of a successful lookup: the address, and its place on a second line.
    static QString exitText(const QVariantMap &ipInfo, bool chineseUser);

    QCoro::Task<> _showIpLookup();
    QCoro::Task<> _showDNSQuery();
    QCoro::Task<> _showFAQ();
    void _showConnectionDiagnostic();
    void _showNetworkSpeedTest();
    void _showPortScanner();

    // The result dialog of the exit-address lookup and the DNS list (objectName "toolResultDialog").
    static QWidget *_showToolDialog(const QString &title, QWidget *body, const QString &iconName,
                                    const QColor &iconColour);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutGrid();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_grid = nullptr;
    QList<QWidget *> m_cards;
    int m_columns = 0;
};
