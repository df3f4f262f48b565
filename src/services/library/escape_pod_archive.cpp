/*
 * Writes and reads an escape pod, a ZIP archive held whole in memory. Writing builds the ZIP
 * records by hand from zlib's raw deflate output, and a separate function produces the manifest
 * text that the caller passes in as an entry. Reading goes through libzip in stages: the declared
 * entry count, then names, attributes and sizes of the whole directory, then the manifest, and
 * last the contents, so a refused archive is turned away before its other entries are inflated.
 * The put and get helpers share the little-endian layout, and nothing is kept between calls.
 * Refused input surfaces as FormatError, a zlib failure as PlainError.
 */
#include "services/library/escape_pod_archive.h"

#include "services/library/libzip_loader.h"
#include "services/service_errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimeZone>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace {

// The low byte is the ZIP version times ten (20 for 2.0) and the high byte is the host system,
// here zero.
constexpr quint16 versionTwoHostZero = 0x0014;
// General purpose bit 11, which declares the stored name to be UTF-8; without it a reader may take
// the name for CP 437.
constexpr quint16 utf8NamesFlag = 0x0800;
// Octal 644 is 0x1A4, placed in the upper 16 bits of the external attributes, the same half that
// read() shifts down to look for symbolic links.
constexpr quint32 mode0644 = 0x01A40000;
constexpr quint16 methodDeflate = 8;

// Low byte first, as ZIP requires, whatever the machine's own order; bits above the sixteenth are
// dropped.
void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// The signature 0x04034b50 goes out as 50 4B 03 04, the familiar "PK" start.
void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The caller must make sure that at + 1 is inside the array. The cast to quint8 comes first
// because char may be signed: 0x80 would otherwise widen to a negative number and spoil the upper
// bits.
quint32 get16(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | (quint32(quint8(bytes[at + 1])) << 8);
}

quint32 get32(const QByteArray &bytes, qsizetype at)
{
    return get16(bytes, at) | (get16(bytes, at + 2) << 16);
}

quint64 get64(const QByteArray &bytes, qsizetype at)
{
    return quint64(get32(bytes, at)) | (quint64(get32(bytes, at + 4)) << 32);
}

// Compresses in a single call, which works because the output buffer is sized by deflateBound
// beforehand; any status but Z_STREAM_END therefore counts as a failure.
QByteArray deflateRaw(const QByteArray &input)
{
    z_stream stream{};
    // Negative window bits leave out the zlib header and trailer, which a ZIP entry must not
    // contain; the CRC is stored in the ZIP headers instead.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PlainError(QStringLiteral("Cannot start compressing the escape pod."));
    QByteArray output(qsizetype(deflateBound(&stream, uLong(input.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = uInt(output.size());
    const int status = deflate(&stream, Z_FINISH);
    // Taken before deflateEnd releases the stream, and the stream is released before the status is
    // judged, so the throw below leaks nothing.
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw PlainError(QStringLiteral("Cannot compress the escape pod."));
    output.truncate(written);
    return output;
}

// MS-DOS date and time fields; the format starts in 1980.
std::pair<quint16, quint16> dosDateTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    // An earlier year would make the year field negative, so such times become 1 January 1980,
    // midnight.
    if (date.year() < 1980)
        return {quint16((1 << 5) | 1), 0};
    const QTime clock = local.time();
    const quint16 dosDate = quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    const quint16 dosTime = quint16((clock.hour() << 11) | (clock.minute() << 5) | (clock.second() / 2));
    return {dosDate, dosTime};
}

// Characters other than the quotation mark, the backslash and the controls
// go out as they are, whole code points as UTF-8: the escaped ones are all
// ASCII, so a run between them never splits a surrogate pair.
void appendJsonString(QByteArray &out, const QString &text)
{
    out.append('"');
    // Start of the text not yet written. For a"b the quote at 1 flushes "a", adds the escape and
    // moves this to 2; the final append then writes "b".
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        QByteArray escape;
        switch (u) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\b': escape = "\\b"; break;
        case u'\t': escape = "\\t"; break;
        case u'\n': escape = "\\n"; break;
        case u'\f': escape = "\\f"; break;
        case u'\r': escape = "\\r"; break;
        default:
            if (u < 0x20)
                escape = QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1();
        }
        if (escape.isEmpty())
            continue;
        out.append(QStringView(text).mid(runStart, i - runStart).toUtf8());
        out.append(escape);
        runStart = i + 1;
    }
    out.append(QStringView(text).mid(runStart).toUtf8());
    out.append('"');
}

// The indent is that of the line on which the list opens: items go two spaces deeper and the
// closing bracket lines up with it. The opening bracket gets no indent, since the caller has just
// written the key there.
void appendJsonList(QByteArray &out, const QStringList &names, const char *indent)
{
    if (names.isEmpty()) {
        out.append("[]");
        return;
    }
    out.append("[\n");
    for (qsizetype i = 0; i < names.size(); ++i) {
        out.append(indent).append("  ");
        appendJsonString(out, names[i]);
        out.append(i + 1 < names.size() ? ",\n" : "\n");
    }
    out.append(indent).append(']');
}

// Surrogates decode pairwise, so a lone one in a UTF-8 name counts as invalid.
QString strictUtf8(const QByteArray &bytes, const QString &what)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The QString type matters: decode() returns a lazy object, and the conversion to QString is
    // what runs the decoder. With auto, hasError() below would be asked before anything was
    // decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Invalid UTF-8 in ") + what);
    return text;
}

// The entry count of the end-of-central-directory record (or its ZIP64 form),
// read before the ZIP reader sees the bytes. None when no record is found;
// the ZIP reader then tells what is wrong.
std::optional<quint64> declaredEntryCount(const QByteArray &bytes)
{
    constexpr qsizetype eocdSize = 22;
    if (bytes.size() < eocdSize)
        return std::nullopt;
    // The record is 22 bytes plus a comment of at most 0xFFFF bytes, so it cannot start before
    // this point. The scan runs backwards from the last possible place and stops at the first
    // signature it meets.
    const qsizetype lowest = std::max<qsizetype>(0, bytes.size() - eocdSize - 0xFFFF);
    for (qsizetype at = bytes.size() - eocdSize; at >= lowest; --at) {
        if (get32(bytes, at) != 0x06054b50)
            continue;
        // Offset 10 holds the total number of entries, offset 8 the number on this disk.
        const quint64 count = get16(bytes, at + 10);
        // A ZIP64 locator right before the record points at the ZIP64 record.
        if (at >= 20 && get32(bytes, at - 20) == 0x07064b50) {
            // The locator is 20 bytes long and keeps the ZIP64 record's position at its offset 8.
            const quint64 recordAt = get64(bytes, at - 20 + 8);
            // The position comes from the file, so it is compared before subtracting; otherwise
            // the unsigned difference could wrap. 56 bytes is the fixed part of the ZIP64 record,
            // which covers the count read at offset 32.
            if (recordAt <= quint64(bytes.size()) && quint64(bytes.size()) - recordAt >= 56
                && get32(bytes, qsizetype(recordAt)) == 0x06064b50) {
                const quint64 count64 = get64(bytes, qsizetype(recordAt) + 32);
                // 0xFFFF says the count is in the ZIP64 record, as writers
                // put it. Otherwise the larger one: the ZIP reader takes the
                // ZIP64 record's count whenever there is one.
                return count == 0xFFFF ? count64 : std::max(count, count64);
            }
        }
        return count;
    }
    return std::nullopt;
}

// The shift takes off characters the caller put before the text, so the reported offset refers to
// manifest.json itself; it is held at zero or above.
[[noreturn]] void throwJsonError(const QJsonParseError &error, int offsetShift)
{
    throw FormatError(error.errorString() + QStringLiteral(" in manifest.json (offset ")
                      + QString::number(std::max(0, error.offset - offsetShift)) + QLatin1Char(')'));
}

// The one JSON value of the manifest text. The text is parsed inside "[" "]"
// so that a value other than an object or a list parses too; a text of no
// value or of more than one is parsed again as it stands, so that the JSON
// reader's own error tells what is wrong with it.
QJsonValue manifestValue(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument wrapped =
        QJsonDocument::fromJson((QStringLiteral("[") + text + QStringLiteral("]")).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throwJsonError(error, 1);
    const QJsonArray values = wrapped.array();
    if (values.size() == 1)
        return values.at(0);
    // Reached for an empty text or one such as "1, 2", which is valid inside the brackets but not
    // alone.
    QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throwJsonError(error, 0);
    // A null value, which read() refuses because it is not an object.
    return QJsonValue();
}

[[noreturn]] void throwDamaged()
{
    throw FormatError(QStringLiteral("Damaged file in the escape pod."));
}

// Discarding closes the archive without writing anything back. The LibZip table must outlive the
// handle.
struct ArchiveCloser {
    const LibZip *zip;
    void operator()(zip_t *archive) const { zip->discard(archive); }
};
struct FileCloser {
    const LibZip *zip;
    void operator()(zip_file_t *file) const { zip->fclose(file); }
};

// Inflates one entry up to its declared size; the read after that must find
// the end, which is where the reader checks the CRC.
QByteArray readEntry(const LibZip &zip, zip_t *archive, zip_uint64_t index, quint64 declaredSize)
{
    std::unique_ptr<zip_file_t, FileCloser> file(zip.fopen_index(archive, index, 0), FileCloser{&zip});
    if (!file)
        throwDamaged();
    // Grown as data arrives: a declared size alone never allocates memory.
    QByteArray bytes;
    // The first reservation is capped at 1 MiB, however large the declared size.
    bytes.reserve(qsizetype(std::min<quint64>(declaredSize, 1 << 20)));
    char chunk[65536];
    while (quint64(bytes.size()) < declaredSize) {
        // Never asks for more than is still declared: an entry of 70000 bytes is requested as
        // 65536 and then 4464.
        const quint64 want = std::min<quint64>(sizeof chunk, declaredSize - quint64(bytes.size()));
        const zip_int64_t got = zip.fread(file.get(), chunk, want);
        // Zero means the data ended before the declared size, a negative number a read or inflate
        // error.
        if (got <= 0)
            throwDamaged();
        bytes.append(chunk, qsizetype(got));
    }
    char extra = 0;
    // For an empty entry the loop does not run and this is the only read. A result of 1 means more
    // data than declared, a negative one an error.
    if (zip.fread(file.get(), &extra, 1) != 0)
        throwDamaged();
    return bytes;
}

QString entryName(const LibZip &zip, zip_t *archive, zip_uint64_t index)
{
    const char *raw = zip.get_name(archive, index, ZIP_FL_ENC_RAW);
    const char *strict = zip.get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!raw || !strict)
        throw FormatError(QString::fromUtf8(zip.strerror(archive)));
    // An unflagged name with other than ASCII comes back converted from CP 437;
    // a flagged one comes back as stored and must be UTF-8.
    return strictUtf8(QByteArray(strict), QStringLiteral("an entry name of the escape pod"));
}

} // namespace

namespace EscapePodArchive {

// Each entry becomes a local header, its name and its deflated bytes; the central directory is
// collected alongside and appended after the last one. No manifest is added here, so the entries
// must include a manifest.json for read() to accept the result. All entries carry the same export
// time.
QByteArray write(const std::vector<EscapePodArchiveEntry> &entries, const QDateTime &exportTime)
{
    if (entries.size() > 0xFFFF)
        throw FormatError(QStringLiteral("Too many files in the escape pod."));
    // Plain variables: clang 14 cannot capture structured bindings in a lambda.
    const std::pair<quint16, quint16> stamp = dosDateTime(exportTime);
    const quint16 dosDate = stamp.first;
    const quint16 dosTime = stamp.second;
    QByteArray out;
    QByteArray directory;
    for (const EscapePodArchiveEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const QByteArray packed = deflateRaw(entry.bytes);
        // The CRC covers the uncompressed bytes; the inner call with a null pointer yields zlib's
        // starting value.
        const quint32 crc = quint32(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(entry.bytes.constData()),
                                          uInt(entry.bytes.size())));
        // Must be taken before the local header is appended, because the directory entry points at
        // the header's first byte.
        const quint64 offset = quint64(out.size());
        // The 32-bit fields stop at 0xFFFFFFFE since 0xFFFFFFFF is the ZIP64 marker, and this
        // writer produces no ZIP64 records.
        if (quint64(entry.bytes.size()) > 0xFFFFFFFEu || quint64(packed.size()) > 0xFFFFFFFEu
            || offset > 0xFFFFFFFEu || name.size() > 0xFFFF)
            throw FormatError(QStringLiteral("The escape pod is too large."));
        // These ten fields have the same order in the local header and in the directory entry, so
        // one routine keeps both copies identical. The directory entry only puts "version made by"
        // in front and its own fields behind.
        auto common = [&](QByteArray &header) {
            put16(header, versionTwoHostZero);  // version needed to extract
            put16(header, utf8NamesFlag);
            put16(header, methodDeflate);
            put16(header, dosTime);
            put16(header, dosDate);
            put32(header, crc);
            put32(header, quint32(packed.size()));
            put32(header, quint32(entry.bytes.size()));
            put16(header, quint32(name.size()));
            put16(header, 0);  // extra field length
        };
        put32(out, 0x04034b50);
        common(out);
        out.append(name);
        out.append(packed);

        put32(directory, 0x02014b50);
        put16(directory, versionTwoHostZero);  // version made by
        common(directory);
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        put32(directory, mode0644);
        put32(directory, quint32(offset));
        directory.append(name);
    }
    const quint64 directoryOffset = quint64(out.size());
    // Covers the directory's start and end at once, as both its offset and its size go into 32-bit
    // fields.
    if (directoryOffset + quint64(directory.size()) > 0xFFFFFFFEu)
        throw FormatError(QStringLiteral("The escape pod is too large."));
    out.append(directory);
    put32(out, 0x06054b50);
    // Both disk numbers are zero, and the entry count appears twice: for this disk and for the
    // whole archive. The last field is the length of the archive comment.
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, quint32(directoryOffset));
    put16(out, 0);
    return out;
}

// Builds the JSON by hand, which fixes key order and indentation. The lists hold names only and
// the file bytes travel as separate entries.
QByteArray manifest(const QStringList &fontNames, const QStringList &avatarNames, qint64 utcMicrosecondsSinceEpoch)
{
    qint64 micros = utcMicrosecondsSinceEpoch % 1000000;
    qint64 seconds = utcMicrosecondsSinceEpoch / 1000000;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 the
    // pair (0 s, -1) becomes (-1 s, 999999), giving 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    QString createdAt = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."));
    // Whole milliseconds get three digits, anything finer six: 250000 ends in .250Z and 250001 in
    // .250001Z.
    if (micros % 1000 == 0)
        createdAt += QStringLiteral("%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    else
        createdAt += QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
    createdAt += QLatin1Char('Z');

    QByteArray out("{\n  \"format\": \"corvane.escape-pod\",\n  \"version\": 1,\n  \"createdAt\": ");
    appendJsonString(out, createdAt);
    out.append(",\n  \"contents\": {\n    \"fonts\": ");
    appendJsonList(out, fontNames, "    ");
    out.append(",\n    \"singerAvatars\": ");
    appendJsonList(out, avatarNames, "    ");
    out.append(",\n    \"colorPresets\": \"color_presets.md\"\n  }\n}");
    return out;
}

// Returns the name with forward slashes, or throws for one that could lead outside a target
// folder. Backslashes are converted first, so "a\..\b" is caught as the segments a, .. and b.
QString validatedEntryName(const QString &name)
{
    QString normalised = name;
    normalised.replace(u'\\', u'/');
    // Catches "C:/x" as well as the drive-relative "C:x", which does not start with a slash.
    const bool driveLetter = normalised.size() >= 2 && normalised[1] == u':'
                             && ((normalised[0] >= u'A' && normalised[0] <= u'Z')
                                 || (normalised[0] >= u'a' && normalised[0] <= u'z'));
    // Whole segments are compared, so a name like "a..b" stays allowed.
    bool parentSegment = false;
    for (const QStringView segment : QStringView(normalised).split(u'/'))
        parentSegment = parentSegment || segment == u"..";
    if (normalised.startsWith(u'/') || driveLetter || parentSegment)
        throw FormatError(QStringLiteral("Unsafe path in escape pod."));
    return normalised;
}

// Returns the files in the order their names first appear, manifest.json included. Throws on the
// first problem, so a caller never gets a partial list.
std::vector<EscapePodArchiveEntry> read(const QByteArray &bytes)
{
    // The record's count is checked before the ZIP reader builds its own
    // directory of that many entries.
    const std::optional<quint64> declared = declaredEntryCount(bytes);
    if (declared && *declared > quint64(maxEntries))
        throw FormatError(QStringLiteral("Too many files in the escape pod."));

    const LibZip &zip = LibZipLoader::api();
    zip_error_t error;
    zip.error_init(&error);
    // The zero tells libzip not to free the buffer. It reads straight from the caller's bytes,
    // which must stay unchanged until the archive is closed.
    zip_source_t *source = zip.source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        const QString message = QString::fromUtf8(zip.error_strerror(&error));
        zip.error_fini(&error);
        throw FormatError(message);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip.open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error), ArchiveCloser{&zip});
    if (!archive) {
        // libzip takes over the source only when opening succeeds; after a failure it must be
        // freed here.
        zip.source_free(source);
        // The text is copied out before error_fini, which may release the string behind it.
        const QString message = QString::fromUtf8(zip.error_strerror(&error));
        zip.error_fini(&error);
        throw FormatError(message);
    }
    zip.error_fini(&error);

    const zip_int64_t count = zip.get_num_entries(archive.get(), 0);
    if (count < 0)
        throw FormatError(QString::fromUtf8(zip.strerror(archive.get())));
    // Checked again on libzip's own count, since the earlier look at the raw record may have found
    // nothing.
    if (count > maxEntries)
        throw FormatError(QStringLiteral("Too many files in the escape pod."));

    struct Recorded {
        QString name;
        zip_uint64_t index = 0;
        quint64 size = 0;
    };
    // The vector keeps the order and the map finds a name's place in it.
    std::vector<Recorded> recorded;
    std::map<QString, size_t> placeOf;
    quint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip.file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0)
            throw FormatError(QString::fromUtf8(zip.strerror(archive.get())));
        // The upper half holds the Unix mode; under the file type mask 0170000, the value 0120000
        // marks a symbolic link.
        if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000)
            throw FormatError(QStringLiteral("Symbolic links are not supported."));
        const QString rawName = entryName(zip, archive.get(), index);
        // Runs before folder entries are skipped, so a bad folder name also refuses the archive.
        const QString name = validatedEntryName(rawName);
        if (rawName.endsWith(u'/') || rawName.endsWith(u'\\'))
            continue;
        zip_stat_t stat;
        zip.stat_init(&stat);
        if (zip.stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw FormatError(QString::fromUtf8(zip.strerror(archive.get())));
        // Duplicates count each time they appear. The single size is tested as well because a huge
        // one could wrap the sum back to a small number.
        total += stat.size;
        if (stat.size > quint64(maxTotalFileBytes) || total > quint64(maxTotalFileBytes))
            throw FormatError(QStringLiteral("The escape pod is too large."));
        const auto known = placeOf.find(name);
        if (known != placeOf.end()) {
            // A later entry of the same name wins but keeps the first one's place: a, b, a gives a
            // (index 2), then b (index 1). Names are compared after normalising, so "x\a" and
            // "x/a" are the same file.
            recorded[known->second] = {name, index, stat.size};
        } else {
            placeOf.emplace(name, recorded.size());
            recorded.push_back({name, index, stat.size});
        }
    }

    const auto manifestPlace = placeOf.find(QStringLiteral("manifest.json"));
    if (manifestPlace == placeOf.end())
        throw FormatError(QStringLiteral("manifest.json is missing."));
    const Recorded &manifestEntry = recorded[manifestPlace->second];
    const QByteArray manifestBytes = readEntry(zip, archive.get(), manifestEntry.index, manifestEntry.size);
    const QString manifestText = strictUtf8(manifestBytes, QStringLiteral("manifest.json"));
    const QJsonValue value = manifestValue(manifestText);
    // Gives an empty object when the value is something else, so the lookup below is harmless and
    // isObject() decides.
    const QJsonObject object = value.toObject();
    const QJsonValue version = object.value(QStringLiteral("version"));
    // JSON numbers are doubles, so 1 and 1.0 both pass, while the string "1" does not.
    if (!value.isObject() || object.value(QStringLiteral("format")) != QJsonValue(QStringLiteral("corvane.escape-pod"))
        || !version.isDouble() || version.toDouble() != 1.0)
        throw FormatError(QStringLiteral("Unsupported escape pod format."));

    std::vector<EscapePodArchiveEntry> entries;
    entries.reserve(recorded.size());
    for (const Recorded &entry : recorded) {
        // The manifest has already been inflated and checked, so those same bytes are returned
        // without a second read.
        if (entry.index == manifestEntry.index)
            entries.push_back({entry.name, manifestBytes});
        else
            entries.push_back({entry.name, readEntry(zip, archive.get(), entry.index, entry.size)});
    }
    return entries;
}

} // namespace EscapePodArchive
