// The advanced rules file and the one-time import of an older product's website rules.
#include "utils/server_core_manage.h"
#include "utils/server_core_files.h"

#include "utils/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

QString advancedRulesPath() { return CoreFiles::advancedRulesPath(); }

} // namespace

QCoro::Task<QString> ServerCoreManager::loadAdvancedRulesFromFile()
{
    const QString path = advancedRulesPath();
    QFile file(path);
    if (!file.exists())
        co_return QString();
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Error loading advanced rules: " + file.errorString();
        co_return QString();
    }
    co_return QString::fromUtf8(file.readAll()).trimmed();
}

QCoro::Task<bool> ServerCoreManager::saveAdvancedRulesToFile(QString text)
{
    try {
        const QString path = advancedRulesPath();
        if (!QDir().mkpath(QFileInfo(path).path()))
            throw std::runtime_error("cannot create the folder " + QFileInfo(path).path().toStdString());
        CoreFiles::writeAtomic(path, text.trimmed().toUtf8(), 0644);
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error saving advanced rules: " + QString::fromUtf8(e.what());
    }
    co_return false;
}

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
        qWarning().noquote() << "[ServerCoreManager] First-run import failed:" << e.what();
    }
}
