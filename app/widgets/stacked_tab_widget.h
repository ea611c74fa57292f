#pragma once
// A tab widget whose tabs are fixed squares: the tab's icon above its label,
// the label on at most two lines and cut with an ellipsis only past them.
#include <QTabBar>
#include <QTabWidget>

class StackedTabBar : public QTabBar {
    Q_OBJECT
public:
    StackedTabBar(int tabSize, int iconSize, QWidget *parent = nullptr);

    // The label as drawn: wrapped to the tab's width, at most two lines.
    QStringList labelLines(int index) const;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent *event) override;

private:
    int m_tabSize;
    int m_iconSize;
};

class StackedTabWidget : public QTabWidget {
    Q_OBJECT
public:
    StackedTabWidget(int tabSize, int iconSize, QWidget *parent = nullptr);
    StackedTabBar *stackedTabBar() const { return static_cast<StackedTabBar *>(tabBar()); }
};
