#pragma once
// The file-open dialog, over the main window.
#include "engine/export.h"
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

struct FileDialogOptions {
    QString title;
    QString initialDirectory;
    QStringList allowedExtensions; // "txt", "json"; empty allows every file
    bool allowMultiple = false;
};

class FileDialog {
public:
    using Hook = std::function<QStringList(const FileDialogOptions &)>;

    // The chosen files' paths; empty when the user cancelled.
    static QCoro::Task<QStringList> pickFiles(FileDialogOptions options);
    static QString nameFilter(const QStringList &extensions);

    // Tests answer the dialog instead of showing it; an empty hook shows it again.
    static void setTestHook(Hook hook);
};

} // namespace engine

QUORVIX_ENGINE_API_END
