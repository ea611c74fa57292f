#include "engine/file_dialog.h"
#include "engine/plugin_registry.h"
#include "engine/url_launcher.h"

#include "engine/app_host.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(UrlLauncher, CanLaunchOnlyWellFormedUrlsOfKnownKinds)
{
    struct Case {
        const char *url;
        bool expected;
    };
    for (const Case c : {Case{"https://example.com/path", true}, Case{"http://127.0.0.1:8080", true},
                         Case{"mailto:help@example.com", true}, Case{"file:///tmp/readme.txt", true},
                         Case{"https://", false}, Case{"", false}, Case{"not a url", false},
                         Case{"javascript:alert(1)", false}, Case{"mailto:", false}})
        EXPECT_EQ(engine::UrlLauncher::canLaunch(QUrl(QString::fromUtf8(c.url))), c.expected) << c.url;
}

TEST(UrlLauncher, LaunchGoesThroughTheHookWithItsMode)
{
    QList<QPair<QUrl, engine::LaunchMode>> launched;
    engine::UrlLauncher::setLaunchHook([&](const QUrl &u, engine::LaunchMode m) {
        launched.append({u, m});
        return true;
    });
    EXPECT_TRUE(engine::UrlLauncher::launch(QUrl("https://example.com")));
    EXPECT_TRUE(engine::UrlLauncher::launch(QUrl("https://example.com/b"), engine::LaunchMode::externalBrowser));
    EXPECT_FALSE(engine::UrlLauncher::launch(QUrl("javascript:alert(1)")));
    engine::UrlLauncher::setLaunchHook({});
    ASSERT_EQ(launched.size(), 2);
    EXPECT_EQ(launched[0].second, engine::LaunchMode::platformDefault);
    EXPECT_EQ(launched[1].first, QUrl("https://example.com/b"));
    EXPECT_EQ(launched[1].second, engine::LaunchMode::externalBrowser);
}

TEST(FileDialog, TheHookAnswersWithTheOptionsItWasGiven)
{
    engine::FileDialogOptions seen;
    engine::FileDialog::setTestHook([&](const engine::FileDialogOptions &o) {
        seen = o;
        return QStringList{"/tmp/a.txt"};
    });
    engine::FileDialogOptions options;
    options.title = "Import";
    options.allowedExtensions = {"txt", ".json"};
    EXPECT_EQ(QCoro::waitFor(engine::FileDialog::pickFiles(options)), QStringList{"/tmp/a.txt"});
    engine::FileDialog::setTestHook({});
    EXPECT_EQ(seen.title, QStringLiteral("Import"));
    EXPECT_EQ(engine::FileDialog::nameFilter(options.allowedExtensions), QStringLiteral("(*.txt *.json)"));
    EXPECT_TRUE(engine::FileDialog::nameFilter({}).isEmpty());
}

QFileDialog *openFileDialog()
{
    QFileDialog *dialog = nullptr;
    testenv::waitUntil([&] {
        dialog = engine::AppHost::instance().window()->findChild<QFileDialog *>("fileOpenDialog");
        return dialog && dialog->isVisible();
    });
    return dialog;
}

TEST(FileDialog, TheRealDialogAnswersTheChosenFileOrNothing)
{
    const QString path = testenv::testRoot() + "/tmp/rules.txt";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    engine::FileDialogOptions options;
    options.initialDirectory = testenv::testRoot() + "/tmp";
    options.allowedExtensions = {"txt"};

    auto picked = engine::FileDialog::pickFiles(options);
    QFileDialog *dialog = openFileDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(path);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(picked), QStringList{path});

    auto cancelled = engine::FileDialog::pickFiles(options);
    ASSERT_NE(dialog = openFileDialog(), nullptr);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_TRUE(QCoro::waitFor(cancelled).isEmpty());

    // The window going away with the dialog open ends the wait with nothing.
    auto orphaned = engine::FileDialog::pickFiles(options);
    ASSERT_NE(openFileDialog(), nullptr);
    delete engine::AppHost::instance().window();
    EXPECT_TRUE(QCoro::waitFor(orphaned).isEmpty());
}

TEST(PluginRegistry, EachPluginRecordsItselfOnceInOrder)
{
    auto &registry = engine::PluginRegistry::instance();
    engine::PluginRegistrar *deepLinks = registry.registrarForPlugin(QStringLiteral("DeepLinks"));
    for (const char *name : {"Sharing", "Sqlite", "ScreenInfo"})
        registry.registrarForPlugin(QString::fromLatin1(name));
    EXPECT_EQ(deepLinks->name(), QStringLiteral("DeepLinks"));
    // Registering again hands out the same registrar.
    EXPECT_EQ(registry.registrarForPlugin(QStringLiteral("DeepLinks")), deepLinks);
    const QStringList names = registry.registeredPlugins();
    EXPECT_EQ(names.mid(names.indexOf("DeepLinks"), 4), QStringList({"DeepLinks", "Sharing", "Sqlite", "ScreenInfo"}));
}

} // namespace
