#include "utils/server_core_files.h"

#include "contract/proxy_channel.h"
#include "utils/common_util.h"
#include "utils/host_channel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "utils/log_categories.h"
#include "utils/zip_library.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error fileError(const QString &what, const QString &path, int err)
{
    return std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))).toStdString());
}

// An archive entry must land inside the destination folder.
bool isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

struct ZipCloser {
    const ZipLibrary *lib;
    void operator()(zip_t *z) const { lib->discard(z); }
};

} // namespace

void CoreFiles::writeAtomic(const QString &path, const QByteArray &data, unsigned mode)
{
    const QByteArray finalName = QFile::encodeName(path);
    QByteArray tmpName = finalName + ".XXXXXX";
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0)
        throw fileError(QStringLiteral("Cannot create"), path, errno);
    auto fail = [&](const QString &what) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpName.constData());
        throw fileError(what, path, err);
    };
    if (::fchmod(fd, mode_t(mode)) != 0)
        fail(QStringLiteral("Cannot set the mode of"));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write"));
        }
        done += n;
    }
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Cannot flush"));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        throw fileError(QStringLiteral("Cannot close"), path, err);
    }
    if (::rename(tmpName.constData(), finalName.constData()) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        throw fileError(QStringLiteral("Cannot replace"), path, err);
    }
}

QString CoreFiles::writeWithFallback(const QString &path, const QString &fallbackPath, const QByteArray &data)
{
    try {
        writeAtomic(path, data);
        return path;
    } catch (const std::exception &e) {
        qCWarning(lcCore).noquote() << e.what() << "- writing" << fallbackPath;
    }
    writeAtomic(fallbackPath, data);
    return fallbackPath;
}

QCoro::Task<QString> CoreFiles::encipher(QString plainText, QString password)
{
    const QVariantMap reply = co_await HostChannel::sm4Call(QLatin1String(proxychannel::method::sm4Encrypt), QLatin1String(proxychannel::key::plainText), plainText, password);
    const QVariant cipher = reply.value(QLatin1String(proxychannel::reply::cipherHex));
    const QVariant ok = reply.value(QLatin1String(proxychannel::reply::success));
    if (ok.metaType().id() != QMetaType::Bool || !ok.toBool() || cipher.isNull() || !cipher.isValid())
        co_return QString();
    co_return cipher.toString();
}

QString CoreFiles::dataDir()
{
    QString dir = CommonUtil::getMydataDirectory();
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString CoreFiles::advancedRulesPath() { return dataDir() + QStringLiteral("/data/advanced_rules.txt"); }

QString CoreFiles::readAdvancedRules(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCore).noquote() << "Error loading advanced rules: " + file.errorString();
        return QString();
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

void CoreFiles::unzipInto(const QByteArray &archive, const QString &destDir)
{
    QString unavailable;
    const ZipLibrary *z = ZipLibrary::get(&unavailable);
    if (!z)
        throw std::runtime_error(unavailable.toStdString());
    zip_error_t error;
    z->errorInit(&error);
    zip_source_t *source = z->sourceBufferCreate(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    if (!source)
        throw std::runtime_error(z->errorText(&error));
    std::unique_ptr<zip_t, ZipCloser> zip(z->openFromSource(source, ZIP_RDONLY, &error), ZipCloser{z});
    if (!zip) {
        z->sourceFree(source);
        const std::string why = z->errorText(&error);
        z->errorFini(&error);
        throw std::runtime_error(why);
    }
    z->errorFini(&error);

    const zip_int64_t count = z->entryCount(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (z->statIndex(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw std::runtime_error(z->archiveErrorText(zip.get()));
        const QString name = QString::fromUtf8(st.name);
        if (!isSafeEntryName(name)) {
            qCWarning(lcCore).noquote() << "Skipped an entry outside the data folder:" << name;
            continue;
        }
        const QString target = destDir + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(target))
                throw std::runtime_error("cannot create " + target.toStdString());
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).path()))
            throw std::runtime_error("cannot create the folder of " + target.toStdString());
        QByteArray bytes;
        if ((st.valid & ZIP_STAT_SIZE) && st.size > 0) {
            zip_file_t *entry = z->openIndex(zip.get(), zip_uint64_t(i), 0);
            if (!entry)
                throw std::runtime_error(z->archiveErrorText(zip.get()));
            bytes.resize(qsizetype(st.size));
            const zip_int64_t got = z->read(entry, bytes.data(), st.size);
            z->close(entry);
            if (got != zip_int64_t(st.size))
                throw std::runtime_error("short read of " + name.toStdString());
        }
        CoreFiles::writeAtomic(target, bytes, 0644);
        qCDebug(lcCore).noquote() << "Extracted " + name + " (" + QString::number(bytes.size()) + " bytes)";
    }
}
