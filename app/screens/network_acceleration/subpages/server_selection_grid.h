#pragma once
// A residential grid of the server page, drawn as one widget: a cell per server
// (flag, name, check mark when selected, and a delete button on the cells that
// may be deleted), with an optional widget of its own in the first cell. Only
// the cells in sight are painted, and a new selection repaints the two cells it
// concerns, so a grid of thousands of servers costs what its visible part costs.
#include "utils/server_record.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class ServerSelectionGrid : public QWidget {
    Q_OBJECT
public:
    explicit ServerSelectionGrid(QWidget *parent = nullptr);

    // Cells of the records in order; with deletable, every record whose "sort"
    // is not 1 carries a delete button.
    void setServers(const ServerList &servers, bool deletable);
    // Takes widget into the first cell; the servers follow it.
    void setLeadingWidget(QWidget *widget);
    // Moves the check mark: repaints the cells of the old and the new id.
    void setSelectedId(const QString &id);
    QString selectedId() const { return m_selectedId; }

    // Two columns below 580 pixels of width, else three.
    static int columnsForWidth(int width);
    int columns() const { return columnsForWidth(width()); }
    int count() const { return int(m_cells.size()); }
    QStringList ids() const;
    bool hasDeleteButton(const QString &id) const;
    // The name a cell shows (empty for an unknown id), and the cell the keyboard is on.
    QString nameOf(const QString &id) const;
    QString idAt(int index) const { return index >= 0 && index < m_cells.size() ? m_cells.at(index).id : QString(); }
    int cellIndex(const QString &id) const { return indexOf(id); }
    QString focusedId() const;
    // As a tap on the cell (what assistive tools press).
    void tapServer(const QString &id) { Q_EMIT serverTapped(id); }
    // Where a cell and its delete button lie, in the grid's coordinates (empty for an unknown id).
    QRect cellRect(const QString &id) const;
    QRect deleteButtonRect(const QString &id) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void serverTapped(const QString &id);
    void deleteTapped(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Cell {
        QString id, name, flagCode;
        bool deletable = false;
    };
    struct Metrics {
        int columns = 2, cellWidth = 80, cellHeight = 40;
    };
    enum class Part { none, cell, deleteButton };

    Metrics metricsFor(int width) const;
    // The position of a cell: the leading widget takes position 0.
    int positionOf(int index) const { return index + (m_leading ? 1 : 0); }
    QRect rectAt(int position) const;
    QRect deleteRectIn(const QRect &cell) const;
    // The cell under point and which part of it, or -1.
    int cellAt(const QPoint &point, Part *part) const;
    int indexOf(const QString &id) const;
    void repaintCell(int index);
    void placeLeading();
    void paintCell(QPainter &painter, const Cell &cell, const QRect &rect, bool focused);
    QPixmap flagFor(const QString &code);
    // The icons the cells draw, made once per colour.
    const QPixmap &checkMark();
    const QPixmap &deleteMark();

    QList<Cell> m_cells;
    QHash<QString, int> m_indexById;
    QPointer<QWidget> m_leading;
    QString m_selectedId;
    int m_pressed = -1;
    Part m_pressedPart = Part::none;
    int m_focus = -1;
    QHash<QString, QPixmap> m_flags;
    QPixmap m_check, m_delete;
    QColor m_checkColour;
};
