#include "utils/zip_library.h"

#include <dlfcn.h>
#include <mutex>

namespace {

template <typename F>
bool resolveZip(void *library, const char *name, F &out)
{
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

} // namespace

const ZipLibrary *ZipLibrary::get(QString *error)
{
    static ZipLibrary zip;
    static QString failure;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // The soname of the libzip the headers come from; never closed.
        void *library = dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = QStringLiteral("cannot load libzip: ") + QString::fromLocal8Bit(dlerror());
            return;
        }
        loaded = resolveZip(library, "zip_error_init", zip.errorInit) && resolveZip(library, "zip_error_fini", zip.errorFini)
                 && resolveZip(library, "zip_error_strerror", zip.errorText)
                 && resolveZip(library, "zip_source_buffer_create", zip.sourceBufferCreate)
                 && resolveZip(library, "zip_source_free", zip.sourceFree)
                 && resolveZip(library, "zip_open_from_source", zip.openFromSource) && resolveZip(library, "zip_discard", zip.discard)
                 && resolveZip(library, "zip_strerror", zip.archiveErrorText)
                 && resolveZip(library, "zip_get_num_entries", zip.entryCount) && resolveZip(library, "zip_stat_index", zip.statIndex)
                 && resolveZip(library, "zip_fopen_index", zip.openIndex) && resolveZip(library, "zip_fread", zip.read)
                 && resolveZip(library, "zip_fclose", zip.close) && resolveZip(library, "zip_open", zip.open)
                 && resolveZip(library, "zip_error_init_with_code", zip.errorInitWithCode)
                 && resolveZip(library, "zip_stat_init", zip.statInit)
                 && resolveZip(library, "zip_file_get_external_attributes", zip.externalAttributes)
                 && resolveZip(library, "zip_file_strerror", zip.entryErrorText);
        if (!loaded)
            failure = QStringLiteral("libzip lacks a function the archive readers need");
    });
    if (!loaded && error)
        *error = failure;
    return loaded ? &zip : nullptr;
}
