/*
 * Loads libzip at run time and offers its functions as one table for the whole process. The first
 * api() call opens the library and looks up each function, and later calls only read an atomic
 * pointer. loaded() reads the same pointer without starting a load. A failed load throws and
 * stores nothing, so the next api() call tries again.
 */
#include "services/library/libzip_loader.h"

#include "services/service_errors.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#ifndef CORVANE_LIBZIP_FILE
#define CORVANE_LIBZIP_FILE "libzip.so.4"
#endif

namespace {

std::atomic<const LibZip *> processLibZip{nullptr};

QString dlErrorText()
{
    // Reading the text also clears it, so call this once, right after the failing dl call.
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

const LibZip *load()
{
    const QString lead = QStringLiteral("libzip could not be loaded: ");
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    void *library = dlopen(CORVANE_LIBZIP_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw PlainError(lead + dlErrorText());
    auto api = std::make_unique<LibZip>();
    const char *missing = nullptr;
    auto resolve = [&](auto &function, const char *name) {
        // The cast takes the field's type unchecked, so each field must match libzip's signature.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (!function && !missing)
            missing = name;
    };
    resolve(api->discard, "zip_discard");
    resolve(api->error_fini, "zip_error_fini");
    resolve(api->error_init, "zip_error_init");
    resolve(api->error_strerror, "zip_error_strerror");
    resolve(api->fclose, "zip_fclose");
    resolve(api->file_get_external_attributes, "zip_file_get_external_attributes");
    resolve(api->fopen_index, "zip_fopen_index");
    resolve(api->fread, "zip_fread");
    resolve(api->get_name, "zip_get_name");
    resolve(api->get_num_entries, "zip_get_num_entries");
    resolve(api->open_from_source, "zip_open_from_source");
    resolve(api->source_buffer_create, "zip_source_buffer_create");
    resolve(api->source_free, "zip_source_free");
    resolve(api->stat_index, "zip_stat_index");
    resolve(api->stat_init, "zip_stat_init");
    resolve(api->strerror, "zip_strerror");
    if (missing) {
        dlclose(library);
        throw PlainError(lead + LibZipLoader::fileName() + QStringLiteral(" has no function ") + QString::fromLatin1(missing));
    }
    // The library stays loaded for the rest of the process.
    return api.release();
}

} // namespace

namespace LibZipLoader {

QString fileName()
{
    return QStringLiteral(CORVANE_LIBZIP_FILE);
}

const LibZip &api()
{
    if (const LibZip *api = processLibZip.load(std::memory_order_acquire))
        return *api;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Another thread may have finished loading while this one waited for the lock.
    if (const LibZip *api = processLibZip.load(std::memory_order_acquire))
        return *api;
    const LibZip *api = load();
    // Pairs with the acquire loads: whoever sees the pointer sees the filled table.
    processLibZip.store(api, std::memory_order_release);
    return *api;
}

const LibZip *loaded()
{
    return processLibZip.load(std::memory_order_acquire);
}

} // namespace LibZipLoader
