/*
 * Keeps a font file's bytes in one read-only, shared object and turns reads outside them into
 * exceptions. The bytes come from a caller's array, a memory map or a full read; readers see them
 * through one span, while the array or open file stored beside it keeps that memory valid. A
 * FontByteReader only borrows such a span, so the bytes must outlive it.
 */
#include "services/fonts/font_byte_reader.h"

#include "services/fonts/open_type_font_exception.h"

#include <QFile>

std::shared_ptr<const FontFileBytes> FontFileBytes::fromByteArray(const QByteArray &bytes)
{
    std::shared_ptr<FontFileBytes> result(new FontFileBytes);
    // An array over foreign memory (fromRawData) has no data of its own to share.
    QByteArray shared = bytes;
    result->_array = shared.data_ptr().isMutable() ? shared : QByteArray(bytes.constData(), bytes.size());
    // The span has to point into the member, so it is taken once _array has its final data.
    result->_bytes = {reinterpret_cast<const std::uint8_t *>(result->_array.constData()), std::size_t(result->_array.size())};
    return result;
}

std::shared_ptr<const FontFileBytes> FontFileBytes::fromFile(const QString &path, QString *error)
{
    std::shared_ptr<FontFileBytes> result(new FontFileBytes);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        if (error)
            *error = file->errorString();
        return nullptr;
    }
    const qint64 size = file->size();
    if (size > 0) {
        if (const uchar *mapped = file->map(0, size)) {
            result->_bytes = {mapped, std::size_t(size)};
            // Destroying a QFile unmaps its memory, so the file object must live as long as the
            // span.
            result->_file = std::move(file);
            return result;
        }
    }
    // Not mappable (an empty file, a pipe, a resource): read it.
    result->_array = file->readAll();
    // An empty result may just be an empty file; only error() tells a failed read apart.
    if (file->error() != QFileDevice::NoError) {
        if (error)
            *error = file->errorString();
        return nullptr;
    }
    result->_bytes = {reinterpret_cast<const std::uint8_t *>(result->_array.constData()), std::size_t(result->_array.size())};
    return result;
}

// Defined here, where QFile is complete and can be deleted.
FontFileBytes::~FontFileBytes() = default;

QByteArray FontFileBytes::rawArray() const
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(_bytes.data()), qsizetype(_bytes.size()));
}

void FontByteReader::require(qint64 offset, qint64 length, const QString &message) const
{
    if (!contains(offset, length))
        throw OpenTypeFontException(message);
}

QString FontByteReader::tag(qint64 offset) const
{
    if (!contains(offset, 4))
        return {};
    QString text;
    text.reserve(4);
    for (int i = 0; i < 4; ++i)
        text.append(QChar(u8(offset + i)));
    return text;
}

void FontByteReader::throwRangeError()
{
    throw OpenTypeFontException(QStringLiteral("フォントデータの読み取り位置がファイルの範囲外です。"));
}
