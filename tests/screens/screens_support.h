#pragma once
// Shared set-up of the screens' tests: translations of en_US, an account
// service pointed at a loopback backend (by default a closed port), and finders
// for what a screen shows (the visible ones in support/ui.h).
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/registry.h"
#include "services/auth_service.h"
#include "support/test_env.h"
#include "support/ui.h"
#include "utils/appsetting.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace screens {

inline void setUpApp(const QString &accountBaseUrl = QStringLiteral("http://127.0.0.1:9"))
{
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), accountBaseUrl);
    if (!engine::find<TranslationController>()) {
        auto translations = std::make_unique<TranslationController>();
        testenv::await(translations->initTranslations());
        engine::Registry::instance().put(std::move(translations));
    }
    testenv::await(AuthService::instance().initialize());
}

inline QMainWindow *window()
{
    QMainWindow *w = engine::AppHost::instance().window();
    w->resize(1000, 760);
    w->show();
    return w;
}

template <typename T = QWidget>
T *find(const QString &name)
{
    return engine::AppHost::instance().window()->findChild<T *>(name);
}

inline QString labelText(const QString &name)
{
    auto *label = find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

inline void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace screens
