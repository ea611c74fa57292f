#include "screens/home_page/home_page.h"

#include "controllers/translation_controller.h"
#include "engine/registry.h"
#include "engine/translations.h"

#include <QVBoxLayout>

HomePage::HomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("HomePage"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("homeTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setBold(true);
    m_title->setFont(font);
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("homeBody"));
    m_body->setAlignment(Qt::AlignCenter);
    m_body->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    layout->addStretch();
    if (auto *translations = engine::find<TranslationController>())
        translations->currentLocale.listen(this, [this](const QString &) { build(); });
    build();
}

void HomePage::build()
{
    m_title->setText(engine::tr(QStringLiteral("home_page.title")));
    m_body->setText(engine::tr(QStringLiteral("home_page.starting")));
}
