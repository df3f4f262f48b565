#pragma once

#include <QString>

#include <zip.h>

// The functions of libzip the escape pod's reader uses. The program does not
// link libzip: it brings libcrypto along, whose loading and relocations every
// start would pay for, so it is loaded on the first read of an escape pod and
// stays for the rest of the process.
struct LibZip {
    decltype(&::zip_discard) discard;
    decltype(&::zip_error_fini) error_fini;
    decltype(&::zip_error_init) error_init;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_get_name) get_name;
    decltype(&::zip_get_num_entries) get_num_entries;
    decltype(&::zip_open_from_source) open_from_source;
    decltype(&::zip_source_buffer_create) source_buffer_create;
    decltype(&::zip_source_free) source_free;
    decltype(&::zip_stat_index) stat_index;
    decltype(&::zip_stat_init) stat_init;
    decltype(&::zip_strerror) strerror;
};

namespace LibZipLoader {

// The shared library file the program was built against ("libzip.so.4").
QString fileName();

// The process's libzip, loaded on the first call. Throws PlainError saying
// that libzip could not be loaded, and why, when it cannot; later calls try
// again.
const LibZip &api();
// The loaded libzip, or none while no escape pod has been read.
const LibZip *loaded();

} // namespace LibZipLoader
