// The advanced rules file and the one-time import of an older product's website rules.
#include "utils/server_core_manage.h"
#include "utils/server_core_files.h"

#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <stdexcept>

namespace {

QString advancedRulesPath() { return CoreFiles::advancedRulesPath(); }

} // namespace

QCoro::Task<QString> ServerCoreManager::loadAdvancedRulesFromFile()
{
    // Named, not returned as it is awaited: GCC 12 destroys a co_return co_await's temporary twice.
    QFuture<QString> reading = QtConcurrent::run(&CoreFiles::readAdvancedRules, advancedRulesPath());
    QString text = co_await reading;
    co_return text;
}

QCoro::Task<bool> ServerCoreManager::saveAdvancedRulesToFile(QString text)
{
    QFuture<bool> writing = QtConcurrent::run([path = advancedRulesPath(), text = std::move(text)] {
        try {
            if (!QDir().mkpath(QFileInfo(path).path()))
                throw std::runtime_error("cannot create the folder " + QFileInfo(path).path().toStdString());
            CoreFiles::writeAtomic(path, text.trimmed().toUtf8(), 0644);
            return true;
        } catch (const std::exception &e) {
            qCWarning(lcCore).noquote() << "Error saving advanced rules: " + QString::fromUtf8(e.what());
        }
        return false;
    });
    const bool written = co_await writing;
    co_return written;
}

qint64 ServerCoreManager::advancedRulesFileBytes() { return QFileInfo(advancedRulesPath()).size(); }

QCoro::Task<void> ServerCoreManager::checkFirstRun()
{
    if (!Setting::firstRun.get())
        co_return;
    Setting::firstRun.set(false);

    const QString data = CoreFiles::dataDir();
    const QString legacy = QFileInfo(data).dir().filePath(QStringLiteral("Morvane/cfg/Default.acl"));
    QFile source(legacy);
    if (!source.exists())
        co_return;
    try {
        if (!source.open(QIODevice::ReadOnly))
            throw std::runtime_error(source.errorString().toStdString());
        const QByteArray text = source.readAll();
        const QString rules = data + QStringLiteral("/rules");
        if (!QDir().mkpath(rules))
            throw std::runtime_error("cannot create " + rules.toStdString());
        CoreFiles::writeAtomic(rules + QStringLiteral("/Default.txt"), text, 0644);

        QStringList parts = Setting::enabledRules.get().split(QStringLiteral("#*#"));
        for (QString &part : parts)
            part = part.trimmed();
        if (!parts.contains(QStringLiteral("Default"))) {
            parts.append(QStringLiteral("Default"));
            Setting::enabledRules.set(parts.join(QStringLiteral("#*#")));
        }
    } catch (const std::exception &e) {
        qCWarning(lcCore).noquote() << "First-run import failed:" << e.what();
    }
}
