#pragma once
// libzip, loaded the first time an archive is read (the rule database, once
// per installation, or a downloaded update): start-up does not load it, nor the
// TLS library it links.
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
    decltype(&zip_open) open = nullptr;
    decltype(&zip_error_init_with_code) errorInitWithCode = nullptr;
    decltype(&zip_stat_init) statInit = nullptr;
    decltype(&zip_file_get_external_attributes) externalAttributes = nullptr;
    decltype(&zip_file_strerror) entryErrorText = nullptr;

    // The library's functions, loaded once; none with *error when it cannot be.
    static const ZipLibrary *get(QString *error);
};
