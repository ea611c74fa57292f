#pragma once
// libzip, loaded the first time an archive is read (the rule database, once
// per installation): start-up does not load it, nor the TLS library it links.
#include <QString>

#include <zip.h>

struct ZipLibrary {
    decltype(&zip_error_init) errorInit = nullptr;
    decltype(&zip_error_fini) errorFini = nullptr;
    decltype(&zip_error_strerror) errorText = nullptr;
    decltype(&zip_source_buffer_create) sourceBufferCreate = nullptr;
    decltype(&zip_source_free) sourceFree = nullptr;
    decltype(&zip_open_from_source) openFromSource = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_strerror) archiveErrorText = nullptr;
    decltype(&zip_get_num_entries) entryCount = nullptr;
    decltype(&zip_stat_index) statIndex = nullptr;
    decltype(&zip_fopen_index) openIndex = nullptr;
    decltype(&zip_fread) read = nullptr;
    decltype(&zip_fclose) close = nullptr;

    // The library's functions, loaded once; none with *error when it cannot be.
    static const ZipLibrary *get(QString *error);
};
