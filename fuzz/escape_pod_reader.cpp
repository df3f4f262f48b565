// libFuzzer target for the escape pod's checking reader: any bytes either read
// or fail with a FormatError, and whatever reads back obeys the pod's limits.
#include "services/library/escape_pod_archive.h"
#include "services/service_errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto entries = EscapePodArchive::read(bytes);
        qint64 total = 0;
        bool manifest = false;
        for (const EscapePodArchiveEntry &entry : entries) {
            total += entry.bytes.size();
            manifest = manifest || entry.name == QStringLiteral("manifest.json");
            // Names that come back are safe ones.
            if (EscapePodArchive::validatedEntryName(entry.name) != entry.name)
                std::abort();
        }
        if (!manifest || qint64(entries.size()) > EscapePodArchive::maxEntries
            || total > EscapePodArchive::maxTotalFileBytes)
            std::abort();
    } catch (const FormatError &) {
    }
    return 0;
}
