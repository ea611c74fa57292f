#pragma once
// A rule editor in the main window, with en_US texts and a private data folder.
#include "screens/screens_fixture.h"
#include "screens/screens_support.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "utils/common_util.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <gtest/gtest.h>

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override { screens::setUpApp(); }
    void TearDown() override
    {
        delete m_page.data();
        for (QWidget *barrier : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier"), Qt::FindDirectChildrenOnly))
            engine::Dialogs::close(barrier);
        engine::Messages::clearAll();
        testenv::drainEvents();
    }

    RuleEditorPage *openPage(int windowWidth = 1000)
    {
        QMainWindow *w = screens::window();
        w->resize(windowWidth, 760);
        m_page = new RuleEditorPage(w);
        m_page->setGeometry(0, 0, windowWidth, 740);
        m_page->show();
        testenv::drainEvents();
        return m_page;
    }

    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        return m_page ? m_page->findChild<T *>(name) : nullptr;
    }

    static QString rulesDir() { return CommonUtil::getMydataDirectory() + QStringLiteral("/rules"); }
    static QString readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    static QString messageText(const char *frame, const char *label)
    {
        QWidget *w = screens::find(QString::fromLatin1(frame));
        auto *l = w ? w->findChild<QLabel *>(QString::fromLatin1(label)) : nullptr;
        return l ? l->text() : QString();
    }
    static QString bottomMessage() { return messageText("bottomMessage", "bottomMessageText"); }
    static QString titledTitle() { return messageText("titledMessage", "titledMessageTitle"); }
    static QString titledText() { return messageText("titledMessage", "titledMessageText"); }

    QPointer<RuleEditorPage> m_page;
};
