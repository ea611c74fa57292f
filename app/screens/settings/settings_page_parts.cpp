#include "screens/settings/settings_page_parts.h"

#include "engine/theme.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace settingsparts {

void replaceScrollingContent(QWidget *page, QVBoxLayout *outer, QWidget *&content, const QMargins &margins,
                             const std::function<void(QVBoxLayout *column)> &fill)
{
    // Built anew (a switch flipped, the theme or the language changed), the page
    // keeps the focus on the control of the same name and its scroll.
    QString focused;
    int scrolled = 0;
    if (content) {
        QWidget *focus = QApplication::focusWidget();
        if (focus && content->isAncestorOf(focus)) {
            focused = focus->objectName();
            // Held by the page meanwhile: hidden with the old content, the focus would
            // move on to the next control of the window, outside the page.
            page->setFocus(Qt::OtherFocusReason);
        }
        if (auto *old = content->findChild<QScrollArea *>())
            scrolled = old->verticalScrollBar()->value();
        content->hide();
        content->setParent(nullptr);
        content->deleteLater();
    }
    content = new QWidget(page);
    auto *holder = new QVBoxLayout(content);
    holder->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    holder->addWidget(scroll);
    auto *inner = new QWidget(scroll);
    scroll->setWidget(inner);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(margins);
    fill(column);
    outer->addWidget(content);
    content->show();
    if (!focused.isEmpty())
        if (QWidget *same = inner->findChild<QWidget *>(focused))
            same->setFocus(Qt::OtherFocusReason);
    if (scrolled > 0)
        QTimer::singleShot(0, scroll, [scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
}

QLabel *boldLabel(const QString &text, QWidget *parent, int pointSize)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

QLabel *primaryLabel(const QString &text, QWidget *parent, int pointSize)
{
    QLabel *label = boldLabel(text, parent, pointSize);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().primary.name()));
    return label;
}

} // namespace settingsparts
