#pragma once
// Set-up of the settings tests: en_US texts, a theme controller, an account
// service on a local backend, and finders for the open settings dialog.
#include "controllers/theme_controller.h"
#include "engine/dialogs.h"
#include "engine/registry.h"
#include "fakes/local_backend.h"
#include "screens/screens_support.h"
#include "screens/settings/settings_dialog.h"

#include <QCoreApplication>

namespace settingstest {

// The main window as it is (screens::window() would resize it).
inline QMainWindow *win() { return engine::AppHost::instance().window(); }


// The text of the visible label of that name: closed dialogs linger until their deferred deletion.
inline QString shownText(const QString &name)
{
    auto *label = ui::visible<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none shown>");
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        userId = backend.addUser(kEmail, kPassword);
        screens::setUpApp(backend.baseUrl());
        if (!engine::find<ThemeController>())
            engine::Registry::instance().put(std::make_unique<ThemeController>());
        screens::window(); // shown
        win()->resize(1200, 900);
    }
    void TearDown() override
    {
        closeAll();
        try {
            testenv::await(AuthService::instance().supabase()->signOut(), 5000);
        } catch (...) {
        }
    }

    static void closeAll()
    {
        for (auto *b : win()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
            delete b;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void signIn() { testenv::await(AuthService::instance().signInWithPassword(kEmail, kPassword)); }
    // The account's status was asked for: a sign-in's last step.
    bool accountRefreshed() const
    {
        for (const auto &call : backend.calls("user_can_useapi"))
            if (call.params.value("p_user_id").toString() == userId)
                return true;
        return false;
    }

    static SettingsDialog *openDialog(int index)
    {
        showSettingsDialog(win(), index);
        SettingsDialog *dialog = nullptr;
        testenv::waitUntil([&] { return (dialog = screens::find<SettingsDialog>("SettingsDialog")) != nullptr; }, 3000);
        return dialog;
    }
    static bool dialogGone()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return engine::Dialogs::openCount() == 0;
    }

    const QString kEmail = QStringLiteral("ana@example.com");
    const QString kPassword = QStringLiteral("secret-42");
    QString userId;
    fakes::LocalBackend backend;
};

} // namespace settingstest
