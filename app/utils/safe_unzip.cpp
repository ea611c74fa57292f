#include "utils/safe_unzip.h"

#include "utils/zip_library.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr qint64 kUnzipSliceBytes = 256 * 1024;

struct ArchiveCloser {
    const ZipLibrary *zip;
    void operator()(zip_t *archive) const { zip->discard(archive); }
};
struct EntryCloser {
    const ZipLibrary *zip;
    void operator()(zip_file_t *entry) const { zip->close(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

[[noreturn]] void refuse(const QString &why) { throw std::runtime_error(why.toStdString()); }

struct PlannedEntry {
    zip_uint64_t index = 0;
    QString name;
    QString target;
    qint64 size = 0;
    bool folder = false;
};

// The entry's path inside folder, or a refusal: no absolute name, no "..", and
// "\" counts as a separator, since some archivers write it.
QString targetOf(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        refuse(QStringLiteral("the archive holds an absolute path: ") + name.left(200));
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        refuse(QStringLiteral("the archive holds a path that leaves its folder: ") + name.left(200));
    const QString target = QDir::cleanPath(folder + QLatin1Char('/') + name);
    if (target != folder && !target.startsWith(folder + QLatin1Char('/')))
        refuse(QStringLiteral("the archive holds a path that leaves its folder: ") + name.left(200));
    return target;
}

// Only plain files and folders: a link could point the next entry anywhere.
// True for a folder entry.
bool isFolderEntry(const ZipLibrary *zip, zip_t *archive, zip_uint64_t index, const QString &name)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip->externalAttributes(archive, index, 0, &system, &attributes) != 0)
        refuse(QStringLiteral("cannot read the entry ") + name.left(200));
    const mode_t type = system == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) & S_IFMT : 0;
    if (type != 0 && type != S_IFREG && type != S_IFDIR)
        refuse(QStringLiteral("the archive holds a link or a device: ") + name.left(200));
    return type == S_IFDIR || name.endsWith(QLatin1Char('/'));
}

QList<PlannedEntry> plan(const ZipLibrary *zip, zip_t *archive, const QString &folder, const QString &zipPath, const SafeUnzip::Limits &limits)
{
    const zip_int64_t count = zip->entryCount(archive, 0);
    if (count < 0)
        refuse(QStringLiteral("cannot read the archive"));
    if (count > limits.maxEntries)
        refuse(QStringLiteral("the archive holds %1 entries, more than %2").arg(count).arg(limits.maxEntries));
    QList<PlannedEntry> entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip->statInit(&st);
        if (zip->statIndex(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE))
            refuse(QStringLiteral("cannot read the archive: ") + QString::fromUtf8(zip->archiveErrorText(archive)));
        PlannedEntry entry;
        entry.index = zip_uint64_t(i);
        entry.name = QString::fromUtf8(st.name);
        entry.target = targetOf(folder, entry.name);
        entry.folder = isFolderEntry(zip, archive, entry.index, entry.name);
        if (entry.target == folder && entry.folder)
            continue;
        if (entry.target == folder)
            refuse(QStringLiteral("the archive holds a file without a name"));
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            refuse(QStringLiteral("the archive holds an enciphered entry: ") + entry.name.left(200));
        if (!entry.folder && entry.target == zipPath)
            refuse(QStringLiteral("the archive would replace itself"));
        if (st.size > zip_uint64_t(limits.maxTotalBytes) || total + qint64(st.size) > limits.maxTotalBytes)
            refuse(QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maxTotalBytes));
        entry.size = qint64(st.size);
        total += entry.size;
        entries.append(entry);
    }
    return entries;
}

// Nothing between the folder and the target may be a link (the folder's owner
// could have made one; an entry never does).
void checkNoLinkOnTheWay(const QString &folder, const QString &target)
{
    QString path = folder;
    const QStringList parts = target.mid(folder.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        if (QFileInfo(path).isSymLink())
            refuse(QStringLiteral("a link stands in the way of ") + path);
    }
}

} // namespace

namespace SafeUnzip {

QCoro::Task<QStringList> extractInto(QString zipPath, QString folder, Limits limits)
{
    folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    zipPath = QDir::cleanPath(QFileInfo(zipPath).absoluteFilePath());
    QString loadError;
    const ZipLibrary *zip = ZipLibrary::get(&loadError);
    if (!zip)
        refuse(loadError);
    int openError = 0;
    Archive archive(zip->open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &openError), ArchiveCloser{zip});
    if (!archive) {
        zip_error_t error;
        zip->errorInitWithCode(&error, openError);
        const QString why = QString::fromUtf8(zip->errorText(&error));
        zip->errorFini(&error);
        refuse(QStringLiteral("cannot open the archive: ") + why);
    }
    const QList<PlannedEntry> entries = plan(zip, archive.get(), folder, zipPath, limits);

    QStringList written;
    QByteArray buffer(kUnzipSliceBytes, Qt::Uninitialized);
    for (const PlannedEntry &entry : entries) {
        checkNoLinkOnTheWay(folder, entry.target);
        if (entry.folder) {
            if (!QDir().mkpath(entry.target))
                refuse(QStringLiteral("cannot create ") + entry.target);
            continue;
        }
        if (!QDir().mkpath(QFileInfo(entry.target).path()))
            refuse(QStringLiteral("cannot create the folder of ") + entry.target);
        EntryReader reader(zip->openIndex(archive.get(), entry.index, 0), EntryCloser{zip});
        if (!reader)
            refuse(QStringLiteral("cannot read ") + entry.name + QStringLiteral(": ") + QString::fromUtf8(zip->archiveErrorText(archive.get())));
        QSaveFile file(entry.target);
        if (!file.open(QIODevice::WriteOnly))
            refuse(QStringLiteral("cannot write ") + entry.target + QStringLiteral(": ") + file.errorString());
        qint64 done = 0;
        for (;;) {
            const zip_int64_t got = zip->read(reader.get(), buffer.data(), zip_uint64_t(buffer.size()));
            if (got < 0)
                refuse(QStringLiteral("the entry ") + entry.name + QStringLiteral(" is damaged: ") +
                       QString::fromUtf8(zip->entryErrorText(reader.get())));
            if (got == 0)
                break;
            done += got;
            // The declared size is what the limits were checked against.
            if (done > entry.size)
                refuse(QStringLiteral("the entry ") + entry.name + QStringLiteral(" is longer than it declares"));
            if (file.write(buffer.constData(), got) != got)
                refuse(QStringLiteral("cannot write ") + entry.target + QStringLiteral(": ") + file.errorString());
            // Let the window draw and answer between slices.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
        if (done != entry.size)
            refuse(QStringLiteral("the entry ") + entry.name + QStringLiteral(" is shorter than it declares"));
        // Checked again at the end: nothing may have put a link there meanwhile.
        checkNoLinkOnTheWay(folder, entry.target);
        // commit() does not see a write that fails when the buffer is flushed (a full disk).
        if (!file.flush() || !file.commit())
            refuse(QStringLiteral("cannot write ") + entry.target + QStringLiteral(": ") + file.errorString());
        written.append(entry.target);
    }
    co_return written;
}

} // namespace SafeUnzip
