// libFuzzer target for the timed-lyrics reader: reading must never crash or
// misbehave, and repeated write-and-read cycles must settle.
#include "parser/lrc_parser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString written = LrcParser::parseDocument(text).toLrcString();
    // Ordinary text settles after two cycles. A "[" text that ends up right
    // before a tag (slots filled in after it, or a dropped count that held a
    // "}") can move the next element's bounds, one cascade step a cycle; the
    // text form has no way to escape it, so the bound grows with the brackets.
    const qsizetype brackets = written.count(QLatin1Char('[')) + written.count(QLatin1Char('{'));
    for (qsizetype cycle = 0; cycle < brackets + 2; ++cycle) {
        const QString again = LrcParser::parseDocument(written).toLrcString();
        if (again == written)
            return 0;
        written = again;
    }
    std::abort();
}
