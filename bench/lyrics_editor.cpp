// One keystroke in the lyrics editor's raw text, mid-way through a song-sized
// text: the update of the lyrics state, the editor's own listener, the
// colouring of the changed line and the gutter's repaint.
#include "models/lyric_document.h"
#include "services/library/color_preset_library_service.h"
#include "services/lyrics/lyrics_state_service.h"
#include "views/lrc_text_field.h"
#include "views/lyrics_editor.h"
#include "widgets/theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// Measures one key press in an editor holding 300 generated lines, with the lyrics state, presets
// and page state wired to it as separate objects. The benchmark loads the text, shows the editor,
// puts the cursor at the end of a middle line, then sends key events straight to the text field
// and draws the gutter into an image. Letters and backspaces alternate, and at the end the state's
// text is compared with the field's.
QString song()
{
    QString text;
    qint64 centiseconds = 0;
    // Each call returns the present time and moves on by 0.31 s. A line uses nine stamps, so it
    // spans 2.79 s.
    auto stamp = [&centiseconds]() {
        const QString time = LyricTimeTag::formatDuration(centiseconds * 10'000);
        centiseconds += 31;
        return time;
    };
    for (int i = 0; i < 300; ++i) {
        if (i > 0)
            text += u'\n';
        text += u'[' + stamp() + QStringLiteral("]あいう");
        text += QStringLiteral("{今日|[2|") + stamp() + QStringLiteral("]きょ[") + stamp() + QStringLiteral("]う}");
        text += u'[' + stamp() + QStringLiteral("]かきく[10|") + stamp() + u']';
        text += QStringLiteral("{明日|[3|") + stamp() + QStringLiteral("]あ[") + stamp() + QStringLiteral("]し[") + stamp()
                + QStringLiteral("]た}さしす[10|") + stamp() + u']';
    }
    return text;
}

void BM_KeystrokeMidText(benchmark::State &state)
{
    // The editor is given pointers to these three objects, so they are declared before it and
    // outlive it.
    LyricsStateService lyrics;
    ColorPresetLibraryService presets;
    LyricsEditorPageState pageState;
    lyrics.loadLrcText(song());
    LyricsEditor editor(true, &lyrics, nullptr, &presets, &pageState);
    editor.resize(1000, 600);
    editor.show();
    // Lets the events raised by showing the editor run now, so that they don't land in the first
    // timed key press.
    QCoreApplication::processEvents();
    LrcTextField *field = editor.textField();
    // Block numbers start at 0 and each line of text is one block, so 150 is the middle of the
    // 300.
    QTextCursor cursor(field->document()->findBlockByNumber(150));
    cursor.movePosition(QTextCursor::EndOfBlock);
    field->setTextCursor(cursor);
    QCoreApplication::processEvents();
    QImage gutter(field->gutter()->size(), QImage::Format_ARGB32_Premultiplied);

    bool type = true;
    for (auto _ : state) {
        // Typing and taking back in turn keeps the text the same size.
        QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        type ? QStringLiteral("a") : QString());
        // sendEvent returns after the field has handled the key, so work done directly in that
        // call is inside the measured time.
        QCoreApplication::sendEvent(field, &press);
        // Draws the gutter at once instead of waiting for a paint event, which the loop never
        // gives a chance to run.
        field->gutter()->render(&gutter);
        type = !type;
    }
    // Checked after the timed loop, so it costs nothing there; a difference marks the whole run as
    // failed.
    if (lyrics.rawText() != field->toPlainText())
        state.SkipWithError("the state lost the field's text");
}

} // namespace

BENCHMARK(BM_KeystrokeMidText)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::registerBuiltInFont();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
