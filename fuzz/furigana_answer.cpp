// libFuzzer target for the furigana answer reader: any body either reads or
// is refused, and what it gives spells the texts sent and makes no ruby that
// would change the line's structure.
#include "services/lyrics/furigana_request.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool holdsStructure(const QString &text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'{':
        case u'}':
        case u'|':
        case u'[':
        case u']':
        case 0xFF0B:
        case u'\n':
        case u'\r':
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

// Input: the texts sent ("\n"-separated), a NUL byte, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\0');
    const QStringList texts = cut < 0 ? QStringList{QStringLiteral("今日はHello")} : QString::fromUtf8(input.left(cut)).split(u'\n');
    const QByteArray body = cut < 0 ? input : input.mid(cut + 1);
    const FuriganaRequest::Answer answer = FuriganaRequest::readAnswer(body, texts, {QStringLiteral("Aki")});
    if (answer.error)
        return 0;
    if (answer.lists.size() != std::size_t(texts.size()))
        std::abort();
    for (std::size_t k = 0; k < answer.lists.size(); ++k) {
        if (!answer.lists[k])
            continue;
        QString spelled;
        for (const auto &node : *answer.lists[k]) {
            if (const LyricText *text = node->asText()) {
                spelled += text->text;
            } else if (const LyricRuby *ruby = node->asRuby()) {
                spelled += ruby->baseText;
                if (ruby->baseText.isEmpty() || holdsStructure(ruby->baseText))
                    std::abort();
                for (const auto &reading : ruby->rubyNodes) {
                    const LyricText *part = reading->asText();
                    if (part && (part->text.isEmpty() || holdsStructure(part->text)))
                        std::abort();
                }
            } else {
                std::abort();
            }
        }
        if (spelled != texts[qsizetype(k)])
            std::abort();
    }
    return 0;
}
