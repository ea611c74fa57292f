#include "screens/network_acceleration/subpages/server_selection_grid.h"

#include "engine/translations.h"
#include "screens/network_acceleration/subpages/server_selection_grid_accessible.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "widgets/card_style.h"
#include "widgets/flag_image.h"
#include "widgets/icons.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

namespace {

constexpr int kGridSpacing = 8;
constexpr int kCellRadius = 8;
constexpr QSize kFlagSize(32, 24);
constexpr int kCheckSize = 18;
constexpr int kDeleteIconSize = 14;
constexpr int kDeleteButtonSize = 22;

// The flag's letters as the page maps them ("TW" shows the flag of "CN"); empty
// when the record has no flag or no letters, which draws "?".
QString gridFlagCode(const QString &flagImg)
{
    QString code;
    for (const char32_t symbol : ServerSelectionPage::flagText(flagImg).toUcs4())
        if (symbol >= 0x1F1E6)
            code += QChar(char16_t(symbol - 127397));
    return code;
}

} // namespace

ServerSelectionGrid::ServerSelectionGrid(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    ServerGridAccessible::install();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ServerSelectionGrid::setServers(const ServerList &servers, bool deletable)
{
    // The old cells are freed in a later turn: thousands of them took milliseconds.
    QTimer::singleShot(0, this, [cells = std::exchange(m_cells, {}), index = std::exchange(m_indexById, {})] {});
    m_cells.reserve(servers.size());
    // Thousands of cells share a few dozen flags.
    QHash<QString, QString> codes;
    for (const ServerRecord &record : servers) {
        Cell cell;
        cell.id = record.value(QStringLiteral("id")).toString();
        cell.name = record.value(QStringLiteral("namecn")).toString();
        const QString flagImg = record.value(QStringLiteral("flagImg")).toString();
        auto code = codes.constFind(flagImg);
        if (code == codes.cend())
            code = codes.insert(flagImg, gridFlagCode(flagImg));
        cell.flagCode = *code;
        cell.deletable = deletable && record.value(QStringLiteral("sort")).toInt() != 1;
        // A repeated id keeps its first cell for look-ups; both cells draw the selection.
        if (!m_indexById.contains(cell.id))
            m_indexById.insert(cell.id, int(m_cells.size()));
        m_cells.append(cell);
    }
    m_pressed = -1;
    m_focus = m_cells.isEmpty() ? -1 : qBound(0, m_focus, int(m_cells.size()) - 1);
    updateGeometry();
    update();
}

void ServerSelectionGrid::setLeadingWidget(QWidget *widget)
{
    if (m_leading && m_leading != widget)
        m_leading->deleteLater();
    m_leading = widget;
    if (widget) {
        widget->setParent(this);
        widget->show();
        placeLeading();
    }
    updateGeometry();
    update();
}

void ServerSelectionGrid::setSelectedId(const QString &id)
{
    if (id == m_selectedId)
        return;
    const QString old = m_selectedId;
    m_selectedId = id;
    // Only the two cells change (every cell of a repeated id).
    for (int i = 0; i < m_cells.size(); ++i)
        if (m_cells.at(i).id == old || m_cells.at(i).id == id)
            repaintCell(i);
}

int ServerSelectionGrid::columnsForWidth(int width) { return width < 580 ? 2 : 3; }

QStringList ServerSelectionGrid::ids() const
{
    QStringList out;
    out.reserve(m_cells.size());
    for (const Cell &cell : m_cells)
        out.append(cell.id);
    return out;
}

bool ServerSelectionGrid::hasDeleteButton(const QString &id) const
{
    const int index = indexOf(id);
    return index >= 0 && m_cells.at(index).deletable;
}

QRect ServerSelectionGrid::cellRect(const QString &id) const
{
    const int index = indexOf(id);
    return index < 0 ? QRect() : rectAt(positionOf(index));
}

QRect ServerSelectionGrid::deleteButtonRect(const QString &id) const
{
    const int index = indexOf(id);
    return index < 0 || !m_cells.at(index).deletable ? QRect() : deleteRectIn(rectAt(positionOf(index)));
}

int ServerSelectionGrid::indexOf(const QString &id) const { return m_indexById.value(id, -1); }

ServerSelectionGrid::Metrics ServerSelectionGrid::metricsFor(int width) const
{
    Metrics m;
    m.columns = columnsForWidth(width);
    const double aspect = m.columns == 2 ? 2.4 : 3.6;
    m.cellWidth = qMax(80, (width - (m.columns - 1) * kGridSpacing) / m.columns);
    m.cellHeight = qBound(40, int(m.cellWidth / aspect), 80);
    return m;
}

int ServerSelectionGrid::heightForWidth(int width) const
{
    const Metrics m = metricsFor(width);
    const int cells = positionOf(int(m_cells.size()));
    const int rows = (cells + m.columns - 1) / m.columns;
    return rows == 0 ? 0 : rows * m.cellHeight + (rows - 1) * kGridSpacing;
}

QSize ServerSelectionGrid::sizeHint() const
{
    const int w = width() > 0 ? width() : 560;
    return {w, heightForWidth(w)};
}

QSize ServerSelectionGrid::minimumSizeHint() const { return {2 * 80 + kGridSpacing, 0}; }

QRect ServerSelectionGrid::rectAt(int position) const
{
    const Metrics m = metricsFor(width());
    const int row = position / m.columns;
    const int column = position % m.columns;
    return {column * (m.cellWidth + kGridSpacing), row * (m.cellHeight + kGridSpacing), m.cellWidth, m.cellHeight};
}

QRect ServerSelectionGrid::deleteRectIn(const QRect &cell) const
{
    return {cell.right() - kDeleteButtonSize - 1, cell.top() + 1, kDeleteButtonSize, kDeleteButtonSize};
}

int ServerSelectionGrid::cellAt(const QPoint &point, Part *part) const
{
    *part = Part::none;
    const Metrics m = metricsFor(width());
    const int column = point.x() / (m.cellWidth + kGridSpacing);
    const int row = point.y() / (m.cellHeight + kGridSpacing);
    if (point.x() < 0 || point.y() < 0 || column >= m.columns)
        return -1;
    const int index = row * m.columns + column - (m_leading ? 1 : 0);
    if (index < 0 || index >= m_cells.size())
        return -1;
    const QRect rect = rectAt(positionOf(index));
    if (!rect.contains(point))
        return -1;
    *part = m_cells.at(index).deletable && deleteRectIn(rect).contains(point) ? Part::deleteButton : Part::cell;
    return index;
}

void ServerSelectionGrid::repaintCell(int index)
{
    if (index >= 0 && index < m_cells.size())
        update(rectAt(positionOf(index)));
}

void ServerSelectionGrid::placeLeading()
{
    if (!m_leading)
        return;
    const QRect first = rectAt(0);
    m_leading->setGeometry(first);
}

void ServerSelectionGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLeading();
    // The layout caps a fixed-height item at its size hint, which is the height
    // for the width it had: at a new width the rows need another height.
    if (event->oldSize().width() != width())
        updateGeometry();
}

QPixmap ServerSelectionGrid::flagFor(const QString &code)
{
    const auto found = m_flags.constFind(code);
    if (found != m_flags.cend())
        return *found;
    const QPixmap flag = flags::flagPixmap(code, kFlagSize);
    m_flags.insert(code, flag);
    return flag;
}

const QPixmap &ServerSelectionGrid::checkMark()
{
    const QColor colour = palette().color(QPalette::Highlight);
    if (m_check.isNull() || colour != m_checkColour) {
        m_checkColour = colour;
        m_check = icons::pixmap(QStringLiteral("check"), kCheckSize, colour);
    }
    return m_check;
}

const QPixmap &ServerSelectionGrid::deleteMark()
{
    if (m_delete.isNull())
        m_delete = icons::pixmap(QStringLiteral("close"), kDeleteIconSize, CardStyle::alertColour());
    return m_delete;
}

void ServerSelectionGrid::paintCell(QPainter &painter, const Cell &cell, const QRect &rect, bool focused)
{
    const bool selected = cell.id == m_selectedId;
    const QPalette &pal = palette();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 2));
        painter.setBrush(pal.color(QPalette::AlternateBase));
        painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), kCellRadius, kCellRadius);
    } else {
        painter.setPen(QPen(pal.color(QPalette::Mid), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kCellRadius, kCellRadius);
    }
    if (focused) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect).adjusted(3.5, 3.5, -3.5, -3.5), kCellRadius - 2, kCellRadius - 2);
    }
    painter.restore();

    const int middle = rect.center().y();
    int x = rect.left() + 8;
    painter.drawPixmap(QPoint(x, middle - kFlagSize.height() / 2), flagFor(cell.flagCode));
    x += kFlagSize.width() + 6;
    int right = rect.right() - 4;
    if (cell.deletable) {
        const QRect button = deleteRectIn(rect);
        const QPixmap &mark = deleteMark();
        const QSizeF size = mark.deviceIndependentSize();
        painter.drawPixmap(QPointF(button.center().x() - size.width() / 2 + 0.5, button.center().y() - size.height() / 2 + 0.5), mark);
        right = button.left();
    }
    if (selected) {
        const QPixmap &mark = checkMark();
        const QSizeF size = mark.deviceIndependentSize();
        right -= int(size.width()) + 2;
        painter.drawPixmap(QPointF(right, middle - size.height() / 2), mark);
        right -= 4;
    }
    // The name on one line, cut with an ellipsis where the cell ends.
    const int nameWidth = qMax(20, qMin(right - x, rect.width() - 90));
    painter.setPen(pal.color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(cell.name, Qt::ElideRight, nameWidth);
    painter.drawText(QRect(x, rect.top(), nameWidth, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void ServerSelectionGrid::paintEvent(QPaintEvent *event)
{
    if (m_cells.isEmpty())
        return;
    QPainter painter(this);
    const Metrics m = metricsFor(width());
    const int rowHeight = m.cellHeight + kGridSpacing;
    const QRect area = event->rect();
    const int firstRow = qMax(0, area.top() / rowHeight);
    const int lastRow = area.bottom() / rowHeight;
    const bool focused = hasFocus();
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < m.columns; ++column) {
            const int index = row * m.columns + column - (m_leading ? 1 : 0);
            if (index < 0)
                continue;
            if (index >= m_cells.size())
                return;
            const QRect rect = rectAt(positionOf(index));
            if (rect.intersects(area))
                paintCell(painter, m_cells.at(index), rect, focused && index == m_focus);
        }
    }
}

void ServerSelectionGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = cellAt(event->position().toPoint(), &m_pressedPart);
    event->accept();
}

void ServerSelectionGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_pressed < 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    Part part = Part::none;
    const int index = cellAt(event->position().toPoint(), &part);
    const int pressed = m_pressed;
    const Part pressedPart = m_pressedPart;
    m_pressed = -1;
    // A tap is a press and a release on the same part of the same cell.
    if (index != pressed || part != pressedPart)
        return;
    const QString id = m_cells.at(index).id;
    if (part == Part::deleteButton)
        Q_EMIT deleteTapped(id);
    else
        Q_EMIT serverTapped(id);
}

void ServerSelectionGrid::mouseMoveEvent(QMouseEvent *event)
{
    Part part = Part::none;
    const int index = cellAt(event->position().toPoint(), &part);
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void ServerSelectionGrid::keyPressEvent(QKeyEvent *event)
{
    if (m_cells.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int columns = metricsFor(width()).columns;
    int next = m_focus < 0 ? 0 : m_focus;
    switch (event->key()) {
    case Qt::Key_Left: next -= 1; break;
    case Qt::Key_Right: next += 1; break;
    case Qt::Key_Up: next -= columns; break;
    case Qt::Key_Down: next += columns; break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_focus >= 0)
            Q_EMIT serverTapped(m_cells.at(m_focus).id);
        return;
    case Qt::Key_Delete:
        if (m_focus >= 0 && m_cells.at(m_focus).deletable)
            Q_EMIT deleteTapped(m_cells.at(m_focus).id);
        return;
    default: QWidget::keyPressEvent(event); return;
    }
    next = qBound(0, next, int(m_cells.size()) - 1);
    if (next != m_focus) {
        repaintCell(m_focus);
        m_focus = next;
        repaintCell(m_focus);
        // Assistive tools follow the keyboard from cell to cell.
        if (QAccessible::isActive())
            if (QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(this)->focusChild()) {
                QAccessibleEvent moved(cell, QAccessible::Focus);
                QAccessible::updateAccessibility(&moved);
            }
    }
}

QString ServerSelectionGrid::nameOf(const QString &id) const
{
    const int index = indexOf(id);
    return index < 0 ? QString() : m_cells.at(index).name;
}

QString ServerSelectionGrid::focusedId() const
{
    return m_focus >= 0 && m_focus < m_cells.size() ? m_cells.at(m_focus).id : QString();
}

void ServerSelectionGrid::focusInEvent(QFocusEvent *event)
{
    if (m_focus < 0 && !m_cells.isEmpty())
        m_focus = qMax(0, indexOf(m_selectedId));
    repaintCell(m_focus);
    QWidget::focusInEvent(event);
}

void ServerSelectionGrid::focusOutEvent(QFocusEvent *event)
{
    repaintCell(m_focus);
    QWidget::focusOutEvent(event);
}

void ServerSelectionGrid::changeEvent(QEvent *event)
{
    // Another theme: the marks are drawn again in its colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_check = QPixmap();
        update();
    }
    QWidget::changeEvent(event);
}

bool ServerSelectionGrid::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        Part part = Part::none;
        const int index = cellAt(help->pos(), &part);
        if (index < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const QRect rect = rectAt(positionOf(index));
        QToolTip::showText(help->globalPos(),
                           part == Part::deleteButton ? engine::t("serverselectionpage.Delete")
                                                      // Rich text that shows the name as written.
                                                      : Qt::convertFromPlainText(m_cells.at(index).name), this,
                           part == Part::deleteButton ? deleteRectIn(rect) : rect);
        return true;
    }
    return QWidget::event(event);
}
