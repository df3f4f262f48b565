#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>

class QFile;

// The bytes of one font file, read-only and shared by every face read from
// it, which keep it alive: a memory map of the file where the file system
// allows one, otherwise the file's bytes in memory.
class FontFileBytes {
public:
    // Shares the array's data when it owns it (a later change to the caller's
    // array detaches it), copies it when it only wraps someone else's memory.
    static std::shared_ptr<const FontFileBytes> fromByteArray(const QByteArray &bytes);
    // Maps the file, or reads it whole where it cannot be mapped; none when it
    // cannot be opened (the reason in `error`).
    static std::shared_ptr<const FontFileBytes> fromFile(const QString &path, QString *error = nullptr);

    FontFileBytes(const FontFileBytes &) = delete;
    FontFileBytes &operator=(const FontFileBytes &) = delete;
    ~FontFileBytes();

    std::span<const std::uint8_t> bytes() const { return _bytes; }
    qint64 size() const { return qint64(_bytes.size()); }
    // The bytes as an array that does not copy them; valid while this object lives.
    QByteArray rawArray() const;

private:
    FontFileBytes() = default;

    QByteArray _array;
    std::unique_ptr<QFile> _file; // open while mapped
    std::span<const std::uint8_t> _bytes;
};

// A bounds-checked, big-endian reading view over a font file's bytes. Every
// read of font data goes through it; a read outside the bytes throws the
// reader's generic range error (an OpenTypeFontException).
class FontByteReader {
public:
    FontByteReader() = default;
    explicit FontByteReader(const QByteArray &bytes)
        : _bytes(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()))
    {
    }
    explicit FontByteReader(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}

    qint64 size() const { return static_cast<qint64>(_bytes.size()); }

    // True when [offset, offset + length) lies inside the bytes.
    bool contains(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset;
    }

    // Throws an OpenTypeFontException with the given message unless the range lies inside the bytes.
    void require(qint64 offset, qint64 length, const QString &message) const;

    std::uint8_t u8(qint64 offset) const
    {
        check(offset, 1);
        return _bytes[static_cast<std::size_t>(offset)];
    }
    std::uint16_t u16(qint64 offset) const
    {
        check(offset, 2);
        const auto i = static_cast<std::size_t>(offset);
        return static_cast<std::uint16_t>((_bytes[i] << 8) | _bytes[i + 1]);
    }
    std::int16_t i16(qint64 offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::uint32_t u24(qint64 offset) const
    {
        check(offset, 3);
        const auto i = static_cast<std::size_t>(offset);
        return (std::uint32_t(_bytes[i]) << 16) | (std::uint32_t(_bytes[i + 1]) << 8) | _bytes[i + 2];
    }
    std::uint32_t u32(qint64 offset) const
    {
        check(offset, 4);
        const auto i = static_cast<std::size_t>(offset);
        return (std::uint32_t(_bytes[i]) << 24) | (std::uint32_t(_bytes[i + 1]) << 16) | (std::uint32_t(_bytes[i + 2]) << 8)
            | _bytes[i + 3];
    }
    std::int32_t i32(qint64 offset) const { return static_cast<std::int32_t>(u32(offset)); }
    // An unsigned big-endian value of 1 to 4 bytes.
    std::uint32_t uN(qint64 offset, int size) const
    {
        switch (size) {
        case 1: return u8(offset);
        case 2: return u16(offset);
        case 3: return u24(offset);
        default: return u32(offset);
        }
    }

    // The four bytes at an offset as four characters (one per byte), or "" outside the bytes.
    QString tag(qint64 offset) const;

    // A checked sub-span, for copying whole tables.
    std::span<const std::uint8_t> slice(qint64 offset, qint64 length) const
    {
        check(offset, length);
        return _bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    // The generic range error, thrown for a read that no specific check covers.
    [[noreturn]] static void throwRangeError();

private:
    void check(qint64 offset, qint64 length) const
    {
        if (!contains(offset, length))
            throwRangeError();
    }

    std::span<const std::uint8_t> _bytes;
};
