#include "engine/file_dialog.h"

#include "engine/app_host.h"
#include "engine/completion.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QPointer>

namespace engine {

namespace {
FileDialog::Hook &fileDialogHook()
{
    static FileDialog::Hook h;
    return h;
}
} // namespace

QString FileDialog::nameFilter(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &ext : extensions) {
        QString clean = ext.trimmed();
        while (clean.startsWith(QLatin1Char('.')))
            clean.remove(0, 1);
        if (!clean.isEmpty())
            patterns << QStringLiteral("*.") + clean;
    }
    return patterns.isEmpty() ? QString() : QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
}

QCoro::Task<QStringList> FileDialog::pickFiles(FileDialogOptions options)
{
    if (fileDialogHook())
        co_return fileDialogHook()(options);

    QPointer<QFileDialog> dialog = new QFileDialog(AppHost::instance().window(), options.title, options.initialDirectory);
    dialog->setObjectName(QStringLiteral("fileOpenDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    const QString filter = nameFilter(options.allowedExtensions);
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    Completion<QStringList> chosen;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int code) {
        chosen.complete(code == QDialog::Accepted ? dialog->selectedFiles() : QStringList{});
    });
    // Destroyed unanswered (its window closed): the wait still ends.
    QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen.complete({}); });
    dialog->open();
    co_return co_await chosen;
}

void FileDialog::setTestHook(Hook h)
{
    fileDialogHook() = std::move(h);
}

} // namespace engine
