#include "utils/zip_library.h"

#include "engine/dynamic_symbols.h"

#include <dlfcn.h>
#include <mutex>

using engine::resolveSymbol;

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
        loaded = resolveSymbol(library, "zip_error_init", zip.errorInit) && resolveSymbol(library, "zip_error_fini", zip.errorFini)
                 && resolveSymbol(library, "zip_error_strerror", zip.errorText)
                 && resolveSymbol(library, "zip_source_buffer_create", zip.sourceBufferCreate)
                 && resolveSymbol(library, "zip_source_free", zip.sourceFree)
                 && resolveSymbol(library, "zip_open_from_source", zip.openFromSource) && resolveSymbol(library, "zip_discard", zip.discard)
                 && resolveSymbol(library, "zip_strerror", zip.archiveErrorText)
                 && resolveSymbol(library, "zip_get_num_entries", zip.entryCount) && resolveSymbol(library, "zip_stat_index", zip.statIndex)
                 && resolveSymbol(library, "zip_fopen_index", zip.openIndex) && resolveSymbol(library, "zip_fread", zip.read)
                 && resolveSymbol(library, "zip_fclose", zip.close) && resolveSymbol(library, "zip_open", zip.open)
                 && resolveSymbol(library, "zip_error_init_with_code", zip.errorInitWithCode)
                 && resolveSymbol(library, "zip_stat_init", zip.statInit)
                 && resolveSymbol(library, "zip_file_get_external_attributes", zip.externalAttributes)
                 && resolveSymbol(library, "zip_file_strerror", zip.entryErrorText);
        if (!loaded)
            failure = QStringLiteral("libzip lacks a function the archive readers need");
    });
    if (!loaded && error)
        *error = failure;
    return loaded ? &zip : nullptr;
}
