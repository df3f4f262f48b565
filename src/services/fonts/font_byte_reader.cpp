#include "services/fonts/font_byte_reader.h"

#include "services/fonts/open_type_font_exception.h"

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
