// A downloaded ".zip" is unpacked beside itself and its folder is shown; an
// archive that could write outside that folder, or past the size limits, is
// refused before anything is written. Archives are made here with libzip.
#include "update_fixture.h"

#include "utils/safe_unzip.h"

#include <QDirIterator>
#include <QTimer>
#include <sys/stat.h>
#include <zip.h>

using namespace updatetest;

namespace {

struct ZipEntry {
    QString name;
    QByteArray data;
    enum Kind { file, folder, link } kind = file;
};

// Stored, not deflated, so a test can damage the bytes of an entry in place.
void makeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QFile::remove(path);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index = -1;
        if (entry.kind == ZipEntry::folder) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
            else
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        ASSERT_GE(index, 0) << zip_strerror(archive);
        const zip_uint32_t mode = entry.kind == ZipEntry::link ? (S_IFLNK | 0777) : entry.kind == ZipEntry::folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        ASSERT_EQ(zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16), 0);
    }
    // The entries' data lives in `entries` until the archive is written here.
    ASSERT_EQ(zip_close(archive), 0);
}

QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next().mid(folder.size() + 1));
    out.sort();
    return out;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString extractionError(const QString &zip, const QString &folder, SafeUnzip::Limits limits = {})
{
    try {
        testenv::await(SafeUnzip::extractInto(zip, folder, limits));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<extracted>");
}

class ZipInstallTest : public UpdateTest {
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        work = testenv::testRoot() + QStringLiteral("/unzip");
        QDir(work).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(work + "/into"));
    }
    QString work;
};

} // namespace

TEST_F(ZipInstallTest, AZipIsUnpackedBesideItselfAndItsFolderShown)
{
    const QString archivePath = work + "/Quorvix.zip";
    makeZip(archivePath, {{"Quorvix/", {}, ZipEntry::folder},
                          {"Quorvix/Quorvix.AppImage", QByteArray(300000, 'a')},
                          {"Quorvix/README.txt", "read me"}});
    installer = contentOf(archivePath);
    downloads.setHandler([this](const fakes::FakeRequest &) { return fakes::FakeResponse{200, "application/zip", installer, {}}; });
    // What an earlier unpacking left is replaced.
    const QString folder = UpdateService::downloadFolder();
    ASSERT_TRUE(QDir().mkpath(folder + "/Quorvix"));
    QFile stale(folder + "/Quorvix/README.txt");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale text that is longer");
    stale.close();

    EXPECT_TRUE(testenv::await(service.downloadAndInstallUpdate(downloads.url("/download/Quorvix.zip"), false)));
    EXPECT_EQ(filesUnder(folder), (QStringList{"Quorvix", "Quorvix.zip", "Quorvix/Quorvix.AppImage", "Quorvix/README.txt"}));
    EXPECT_EQ(contentOf(folder + "/Quorvix/Quorvix.AppImage"), QByteArray(300000, 'a'));
    EXPECT_EQ(contentOf(folder + "/Quorvix/README.txt"), "read me");
    EXPECT_FALSE(QFileInfo(folder + "/Quorvix/Quorvix.AppImage").permissions() & QFileDevice::ExeOwner);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], QUrl::fromLocalFile(folder));
    EXPECT_EQ(modes[0], engine::LaunchMode::platformDefault);
    EXPECT_FALSE(errorShown());
    EXPECT_FALSE(service.isDownloading.value());
}

TEST_F(ZipInstallTest, ArchivesThatCouldWriteOutsideOrTooMuchAreRefusedBeforeAnyWrite)
{
    struct Case {
        const char *name;
        QList<ZipEntry> entries;
        SafeUnzip::Limits limits;
        const char *errorPart;
    };
    const SafeUnzip::Limits normal;
    const Case cases[] = {
        {"parent", {{"ok.txt", "x"}, {"../evil.txt", "x"}}, normal, "leaves its folder"},
        {"deep parent", {{"ok.txt", "x"}, {"a/b/../../../evil.txt", "x"}}, normal, "leaves its folder"},
        {"backslash parent", {{"ok.txt", "x"}, {"a\\..\\..\\evil.txt", "x"}}, normal, "leaves its folder"},
        {"absolute", {{"ok.txt", "x"}, {"/tmp/evil.txt", "x"}}, normal, "absolute"},
        {"link", {{"ok.txt", "x"}, {"escape", "/etc", ZipEntry::link}, {"escape/passwd", "x"}}, normal, "link"},
        {"itself", {{"ok.txt", "x"}, {"archive.zip", "x"}}, normal, "replace itself"},
        {"entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, SafeUnzip::Limits{2, normal.maxTotalBytes}, "entries"},
        {"one past the size", {{"a", QByteArray(600, 'a')}, {"b", QByteArray(401, 'b')}}, SafeUnzip::Limits{10, 1000}, "more than 1000 bytes"},
    };
    for (const Case &c : cases) {
        const QString into = work + "/into";
        const QString zip = into + "/archive.zip";
        makeZip(zip, c.entries);
        const QString error = extractionError(zip, into, c.limits);
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.errorPart))) << c.name << ": " << error.toStdString();
        EXPECT_EQ(filesUnder(into), QStringList{"archive.zip"}) << c.name;
        EXPECT_FALSE(QFile::exists(work + "/evil.txt")) << c.name;
    }
    // At the limits themselves, the same archives unpack.
    makeZip(work + "/into/archive.zip", {{"a", QByteArray(600, 'a')}, {"b", QByteArray(400, 'b')}});
    EXPECT_EQ(extractionError(work + "/into/archive.zip", work + "/into", SafeUnzip::Limits{2, 1000}), "<extracted>");
}

TEST_F(ZipInstallTest, ADamagedEntryStopsTheUnpackingAndIsNotWritten)
{
    const QString zip = work + "/into/archive.zip";
    makeZip(zip, {{"first.txt", "first"}, {"second.bin", QByteArray(5000, 's')}});
    QByteArray bytes = contentOf(zip);
    const qsizetype at = bytes.indexOf(QByteArray(5000, 's'));
    ASSERT_GT(at, 0);
    bytes[at + 2500] = 't';  // the stored CRC no longer matches
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    EXPECT_TRUE(extractionError(zip, work + "/into").contains("damaged"));
    EXPECT_EQ(filesUnder(work + "/into"), (QStringList{"archive.zip", "first.txt"}));

    // Through the update: the install error, and nothing opened.
    installer = bytes;
    downloads.setHandler([this](const fakes::FakeRequest &) { return fakes::FakeResponse{200, "application/zip", installer, {}}; });
    auto result = service.downloadAndInstallUpdate(downloads.url("/download/Quorvix.zip"), false);
    ASSERT_TRUE(testenv::waitUntil(errorShown, 10000));
    EXPECT_EQ(labelText(QStringLiteral("simpleDialogTitle")), engine::tr(QStringLiteral("update_service.install_error")));
    EXPECT_TRUE(labelText(QStringLiteral("simpleDialogText")).startsWith("Error: the entry second.bin is damaged"));
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_FALSE(testenv::await(std::move(result)));
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(ZipInstallTest, TheWindowKeepsItsEventLoopWhileALargeEntryIsUnpacked)
{
    const QString zip = work + "/into/archive.zip";
    makeZip(zip, {{"big.bin", QByteArray(8 << 20, 'b')}});
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(0);
    // Unpacked in one go, the ticker would not turn once before the end.
    testenv::await(SafeUnzip::extractInto(zip, work + "/into"));
    ticker.stop();
    EXPECT_GE(turns, 8);
    EXPECT_EQ(QFileInfo(work + "/into/big.bin").size(), qint64(8 << 20));
}

TEST_F(ZipInstallTest, TheDesktopRefusingTheFileShowsTheInstallError)
{
    launchAnswer = false;
    const QString zipPath = work + "/Quorvix.zip";
    makeZip(zipPath, {{"Quorvix.AppImage", "image"}});
    const QByteArray zipBytes = contentOf(zipPath);
    struct Case {
        const char *file;
        QByteArray body;
        bool forced;
    };
    for (const Case &c : {Case{"Quorvix.deb", "deb bytes", false}, Case{"Quorvix.AppImage", "image", true}, Case{"Quorvix.zip", zipBytes, false}}) {
        installer = c.body;
        downloads.setHandler([this](const fakes::FakeRequest &) { return fakes::FakeResponse{200, "application/octet-stream", installer, {}}; });
        auto result = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/") + c.file), c.forced);
        ASSERT_TRUE(testenv::waitUntil(errorShown, 10000)) << c.file;
        EXPECT_EQ(labelText(QStringLiteral("simpleDialogTitle")), engine::tr(QStringLiteral("update_service.install_error"))) << c.file;
        EXPECT_TRUE(labelText(QStringLiteral("simpleDialogText")).startsWith("Error: no application opens ")) << c.file;
        EXPECT_FALSE(installReadyShown()) << c.file;
        click(QStringLiteral("simpleDialogButton"));
        EXPECT_FALSE(testenv::await(std::move(result))) << c.file;
        EXPECT_FALSE(service.isDownloading.value()) << c.file;
    }
    // The package nobody opened is shown in its folder as well.
    EXPECT_EQ(launched.size(), 4);
    EXPECT_TRUE(exitCodes.isEmpty());
}
