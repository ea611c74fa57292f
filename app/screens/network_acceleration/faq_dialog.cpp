#include "screens/network_acceleration/faq_dialog.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "utils/settings.h"
#include "utils/server_core_manage.h"
#include "widgets/markdown_content_widget.h"
#include "widgets/icons.h"
#include "widgets/card_style.h"
#include "widgets/dialog_close_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QToolButton>
#include <QVBoxLayout>

QString FaqDialog::documentUrl(bool chinese)
{
    return Setting::helpDocBase.get() +
           (chinese ? QStringLiteral("/kestro/help/qa_cn.txt") : QStringLiteral("/kestro/help/qa_en.txt"));
}

FaqDialog::FaqDialog(bool narrow, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("FaqDialog"));
    const engine::Theme &theme = engine::AppTheme::current();
    setStyleSheet(QStringLiteral("QFrame#FaqDialog { background: %1; border-radius: %2px; }")
                      .arg(theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff"))
                      .arg(narrow ? 0 : 16));
    if (!narrow)
        setFixedSize(800, 680);
    // Narrow or not, the content keeps 24 pixels to the dialog's edge, which in a
    // narrow window is the window's.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; }").arg(CardStyle::kOrange));
    icon->setFixedSize(24, 24);
    icon->setAlignment(Qt::AlignCenter);
    icons::setIcon(icon, QStringLiteral("help"), 18, Qt::white);
    header->addWidget(icon);
    auto *title = new QLabel(engine::tr(QStringLiteral("network_acceleration.toolbox.tools.faq")), this);
    title->setObjectName(QStringLiteral("faqTitle"));
    QFont f = title->font();
    f.setBold(true);
    f = engine::scaledFont(f, 1.2);
    title->setFont(f);
    header->addWidget(title, 1);
    // Reading is all there is to do: Enter closes it too.
    QToolButton *close = dialogCloseButton(this, QStringLiteral("faqClose"), engine::tr(QStringLiteral("common.actions.close")));
    engine::Dialogs::markDefault(close);
    header->addWidget(close);
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    MarkdownContentWidget::Config config;
    config.documentUrl = documentUrl(ServerCoreManager::isChineseUser());
    config.failureText = engine::tr(QStringLiteral("markdown.text.load_failed"));
    config.contentInsets = QMargins(0, 16, 0, 16);
    config.cacheVersion = Setting::faqVersion.get();
    auto *content = new MarkdownContentWidget(config, this);
    content->setObjectName(QStringLiteral("faqContent"));
    layout->addWidget(content, 1);
}

QCoro::Task<> FaqDialog::showFAQ()
{
    QMainWindow *window = engine::AppHost::instance().window();
    const bool narrow = window && window->width() < engine::kDialogFillBreakpoint;
    engine::DialogOptions options;
    options.fillWindow = narrow;
    options.barrierDismissible = !narrow;
    auto *dialog = new FaqDialog(narrow);
    co_await engine::Dialogs::show(dialog, options);
}
