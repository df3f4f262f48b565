/*
 * Checks how a long tool error is shortened for the snack bar: the first line and the last three
 * are kept, the tool's banner is dropped and the whole stays within 300 UTF-16 units. One test
 * feeds made-up texts through a table; the other provokes a real ffmpeg failure and also checks
 * that the full text goes to the debug log. DebugLogCapture reads that log by replacing Qt's
 * process-wide message handler for as long as it lives.
 */
#include "l10n/error_text.h"

#include "services/media/waveform_extractor.h"
#include "services/service_errors.h"
#include "support/media_fixtures.h"
#include "support/task_wait.h"
#include "support/temp_folders.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Collects what goes to Qt's debug output while it lives.
class DebugLogCapture {
public:
    DebugLogCapture()
    {
        // Set before the handler is installed, so that a message arriving at once has a list to go
        // to.
        sink() = &_messages;
        // Qt takes a plain function pointer, so the lambda cannot capture this and reaches the
        // list through sink(). Messages are not passed on to the previous handler.
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            if (sink())
                sink()->append(message);
        });
    }
    ~DebugLogCapture()
    {
        // The reverse order of the constructor: the handler goes first, then the pointer to the
        // list that is about to be destroyed.
        qInstallMessageHandler(_previous);
        sink() = nullptr;
    }
    const QStringList &messages() const { return _messages; }

private:
    // One pointer for the whole process, so only one capture may be alive at a time.
    static QStringList *&sink()
    {
        static QStringList *current = nullptr;
        return current;
    }
    QStringList _messages;
    QtMessageHandler _previous = nullptr;
};

// Both ends are included: lines(8, 10) gives three lines with no newline after the last.
QString lines(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("line %1").arg(i);
    return out.join(QLatin1Char('\n'));
}

} // namespace

TEST(SnackBarErrorText, KeepsTheHeadAndTheLastThreeLinesWithoutTheToolsBanner)
{
    const QString banner = QStringLiteral(
        "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n"
        "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
        "  configuration: --prefix=/usr --enable-gpl\n"
        "  libavutil      57. 28.100 / 57. 28.100\n"
        "  libswresample   4.  7.100 /  4.  7.100\n");
    // 400 characters, more than the whole limit of 300.
    const QString x300 = QString(400, QLatin1Char('x'));
    // U+1F600 is a surrogate pair; a cut must not split one.
    const QString faces = QStringLiteral("y") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(200);
    struct Case {
        QString text;
        QString shown;
    };
    // The cut lengths add up as follows. A long head ends at 120 units: 11 for the prefix, 108 x
    // and the ellipsis. After a head of 16 units with its newline, 284 remain: the ellipsis and
    // 283 x. After the 2 units of the head E, 297 remain beside the ellipsis; each face takes 2,
    // so 148 faces fit and the odd unit, half a pair, is dropped, which leaves 299 in all.
    const Case cases[] = {
        {QStringLiteral("Exception: no such file"), QStringLiteral("Exception: no such file")},
        {QStringLiteral("Exception: FFmpeg failed: ") + banner + QStringLiteral("\n\nx.wav: No such file or directory\n"),
         QStringLiteral("Exception: FFmpeg failed:\nx.wav: No such file or directory")},
        {QStringLiteral("Exception: head\n") + lines(1, 10), QStringLiteral("Exception: head\n") + lines(8, 10)},
        {QStringLiteral("Exception: head\r\n\r\n  \r\nline 1\r\nline 2\r\n"), QStringLiteral("Exception: head\nline 1\nline 2")},
        // Only the banner: nothing of it is shown.
        {banner, QString()},
        // Long lines are cut: the head at its end, the rest at its start.
        {QStringLiteral("Exception: ") + x300, QStringLiteral("Exception: ") + QString(108, QLatin1Char('x')) + QChar(0x2026)},
        {QStringLiteral("Exception: head\n") + x300,
         QStringLiteral("Exception: head\n") + QChar(0x2026) + QString(300 - 16 - 1, QLatin1Char('x'))},
        {QStringLiteral("E\n") + faces, QStringLiteral("E\n") + QChar(0x2026) + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(148)},
    };
    for (const Case &c : cases) {
        const QString shown = snackBarErrorText(c.text);
        EXPECT_EQ(shown, c.shown) << c.text.left(80).toStdString();
        EXPECT_LE(shown.size(), 300);
    }
}

TEST(SnackBarErrorText, RealFfmpegOnAVanishedFileShowsItsLastWordAndLogsEverything)
{
    TempFolders folders;
    const QString tone = media_fixtures::makeTone(folders.root(), QStringLiteral("gone.wav"), 1);
    ASSERT_FALSE(tone.isEmpty());
    // The path was valid and is now gone, so it is ffmpeg itself that reports the missing file.
    ASSERT_TRUE(QFile::remove(tone));

    std::exception_ptr failure;
    try {
        task_wait::wait(WaveformExtractorRouter::extractWaveform(tone, QStringLiteral("ffmpeg")));
    } catch (...) {
        failure = std::current_exception();
    }
    // Stays null if the extraction succeeded; the calls below need a real exception.
    ASSERT_TRUE(failure);
    const QString whole = errorText(failure);
    // Makes sure the raw error does hold the banner, or its absence from the short text would
    // prove nothing.
    ASSERT_TRUE(whole.contains(QStringLiteral("configuration:"))) << whole.toStdString();

    DebugLogCapture log;
    const QString shown = snackBarErrorText(failure);
    // The head is the Japanese text, so this holds only while Japanese is the current language.
    EXPECT_EQ(shown, QStringLiteral("Exception: FFmpeg の処理に失敗しました：\n") + tone + QStringLiteral(": No such file or directory"));
    EXPECT_TRUE(std::any_of(log.messages().begin(), log.messages().end(),
                            [&](const QString &message) { return message.contains(whole); }));
}
