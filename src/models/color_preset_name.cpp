#include "models/color_preset_name.h"

#include "models/text_rules.h"

namespace {

QString withoutWhiteSpace(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!TextRules::isTrimSpace(c.unicode()))
            result += c;
    }
    return result;
}

bool hasForbiddenCharacter(const QString &name)
{
    return name.contains(QLatin1Char('|')) || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'));
}

} // namespace

namespace ColorPresetName {

bool isHeaderName(const QString &cell)
{
    // Both header names are short: a longer cell needs no copy to refuse.
    qsizetype kept = 0;
    for (const QChar c : cell)
        kept += TextRules::isTrimSpace(c.unicode()) ? 0 : 1;
    if (kept != 4 && kept != 6)
        return false;
    const QString compact = withoutWhiteSpace(cell);
    return compact == QStringLiteral("プリセット名") || compact == QStringLiteral("预设名称");
}

std::optional<QString> validate(const QString &name)
{
    const QString trimmed = TextRules::trimmed(name);
    if (trimmed.isEmpty())
        return QStringLiteral("empty");
    // A header name could never be read back: every reader skips that row.
    if (hasForbiddenCharacter(trimmed) || isHeaderName(trimmed))
        return QStringLiteral("invalid");
    return std::nullopt;
}

} // namespace ColorPresetName
