/*
 * Runs the automatic ruby pass of LyricsStateService against a scripted HTTP server on the local
 * machine and compares the lyrics text, the reported outcome and the bytes sent. A test loads LRC
 * text, queues answers, starts the run with a RecordingContext as its view, and then reads back
 * the document, the context and the server's recorded requests. The App ID, host and deadline are
 * static settings, so the fixture sets them before each test and puts them back afterwards. Tests
 * that act in mid-run hold an answer, wait until the server reports it as held, act, and then
 * release it.
 */
#include "services/lyrics/auto_ruby_view_context.h"
#include "services/lyrics/furigana_client.h"
#include "services/lyrics/lyrics_state_service.h"

#include "parser/lrc_parser.h"

#include "support/local_http_server.h"
#include "support/task_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

QString q(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Long and distinctive, so that finding it in a log line can only mean that the App ID itself was
// written there.
const QString testAppId = QStringLiteral("corvaneTestAppId0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR");

// The view side of a run as a test sees it.
class RecordingContext : public AutoRubyViewContext {
public:
    // In call order: the first entry comes from showProgress, later ones from updateProgress.
    std::vector<Progress> progress;
    // The callback the run hands over with its progress view; calling it is how a test presses
    // Stop. It is empty until showProgress has been called.
    std::function<void()> requestStop;
    bool shown = false;
    bool closed = false;
    // Empty until showEnd is called, so a run that ends without reporting can be told from one
    // that reports.
    std::optional<Outcome> outcome;
    std::function<void(const Progress &)> onProgress;

    void showProgress(const Progress &value, std::function<void()> stop) override
    {
        shown = true;
        requestStop = std::move(stop);
        progress.push_back(value);
    }
    void updateProgress(const Progress &value) override
    {
        progress.push_back(value);
        if (onProgress)
            onProgress(value);
    }
    // The view never claims to have been dismissed, so a test ends a run early only through
    // requestStop or by destroying an object.
    bool isStillShown() const override { return true; }
    void closeProgress() override { closed = true; }
    void showEnd(const Outcome &value) override { outcome = value; }
};

// Qt's debug output of the test, captured.
class DebugCapture {
public:
    // Messages go to the list only and are not passed on to the previous handler, which the
    // destructor puts back. Keep the object alive for the whole run whose log is checked.
    DebugCapture() { previous = qInstallMessageHandler(&DebugCapture::handler); }
    ~DebugCapture() { qInstallMessageHandler(previous); }
    static QStringList lines()
    {
        // The returned copy is made before the lock is released, so the caller can walk it while
        // other threads go on logging.
        QMutexLocker lock(&mutex());
        return captured();
    }

private:
    // Qt may call a message handler from any thread, so each access to the list takes this mutex.
    // Being function-local statics, both are created on first use.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &captured()
    {
        static QStringList c;
        return c;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&mutex());
        captured().append(message);
    }
    QtMessageHandler previous;

public:
    // The list is static and outlives each capture object. Without this call a case would also see
    // the messages of the cases before it and could pass on an old line.
    static void clear()
    {
        QMutexLocker lock(&mutex());
        captured().clear();
    }
};

// Builds the JSON-RPC answer of the service, its words under result.word. A word with std::nullopt
// gets no "furigana" key at all, rather than a null or an empty one, as for "\n" or plain
// hiragana.
QByteArray wordsAnswer(const std::vector<std::pair<QString, std::optional<QString>>> &words)
{
    QJsonArray list;
    for (const auto &[surface, furigana] : words) {
        QJsonObject word{{QStringLiteral("surface"), surface}};
        if (furigana)
            word.insert(QStringLiteral("furigana"), *furigana);
        list.append(word);
    }
    QJsonObject result{{QStringLiteral("word"), list}};
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("corvane")}, {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("result"), result}})
        .toJson(QJsonDocument::Compact);
}

// A text of n code units that needs a reading: "今日" then hiragana.
QString longLine(qsizetype n, const QString &kana = QStringLiteral("あ"))
{
    // "今日" is two code units, so the kana fills the other n - 2: n = 1500 gives 1498 of them. The
    // length is right only for a kana of one code unit and n of at least 2.
    return QStringLiteral("今日") + kana.repeated(n - 2);
}

// The answer that fits longLine(n, kana): the same text cut into two words, of which only "今日" has
// a reading. Pass the same n and kana to both, or the words no longer spell the line.
QByteArray longLineAnswer(qsizetype n, const QString &kana = QStringLiteral("あ"))
{
    return wordsAnswer({{QStringLiteral("今日"), QStringLiteral("きょう")}, {kana.repeated(n - 2), std::nullopt}});
}

class AutoRubyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that is not listening.
        ASSERT_TRUE(server.listen());
        LyricsStateService::yahooAppId = testAppId;
        LyricsStateService::furiganaHost = server.baseUrl();
        FuriganaClient::setDeadlineForTesting(10000);
    }
    void TearDown() override
    {
        // These are static members, so a value left behind would reach whichever test runs next in
        // the process. Tests that change them in their body rely on this reset too.
        LyricsStateService::yahooAppId.clear();
        LyricsStateService::furiganaHost = QString::fromLatin1(FuriganaRequest::defaultHost);
        FuriganaClient::setDeadlineForTesting(FuriganaClient::defaultDeadlineMs);
    }

    // Starts a run and waits for it to finish. The context is passed as a plain pointer and has to
    // live until the wait returns; tests that act during a run start the task themselves instead.
    void run(LyricsStateService &service, RecordingContext &context, QStringList singers = {})
    {
        task_wait::wait(service.autoRubyAndTagDocument(&context, singers), 60000);
    }

    // GoogleTest builds a new fixture for each test, so the recorded requests and the connection
    // count start from zero.
    LocalHttpServer server;
};

} // namespace

// Pins the exact request and what a full answer does to the text. "あいう" needs no reading, so it is
// not sent, yet it still gets its check points.
TEST_F(AutoRubyTest, RequestBytesAndAppliedReadings)
{
    LyricsStateService service;
    service.loadLrcText(q("今日は\nHello\nあいう\n"));
    server.enqueue(ScriptedHttpAnswer::json(wordsAnswer({{q("今日"), q("きょう")}, {q("は"), q("は")}, {q("\n"), std::nullopt},
                                                         {q("Hello"), q("はろー")}})));
    RecordingContext context;
    run(service, context);

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedHttpRequest &request = server.requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QByteArray("/FuriganaService/V2/furigana"));
    // The body is compared byte for byte. Lines are joined by a newline, which JSON writes as the
    // two characters \n, kept as such by the raw string. "q" comes before "grade", while
    // QJsonObject would write its keys sorted, so a body serialised that way would not match.
    EXPECT_EQ(request.body, QByteArray(R"({"id":"corvane","jsonrpc":"2.0","method":"jlp.furiganaservice.furigana","params":{"q":")")
                                + q("今日は").toUtf8() + QByteArray(R"(\nHello","grade":1}})"));
    EXPECT_EQ(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
    EXPECT_EQ(request.header("User-Agent"), std::optional<QByteArray>("Yahoo AppID: " + testAppId.toUtf8()));

    // "は" came back with itself as its reading and stays plain text. The [2] counts the check
    // points of the reading きょう, one on きょ and one on う.
    EXPECT_EQ(service.rawText(), q("{今日|[2]きょう}[1]は[10]\n{Hello|[1]はろー}[10]\n[1]あ[1]い[1]う[10]\n"));
    const LyricRuby *ruby = service.document()->lines[0].nodes[0]->asRuby();
    ASSERT_NE(ruby, nullptr);
    EXPECT_EQ(ruby->baseText, q("今日"));
    ASSERT_TRUE(context.outcome.has_value());
    EXPECT_EQ(context.outcome->end, AutoRubyViewContext::End::completed);
    EXPECT_EQ(context.outcome->unchangedLines, 0);
    EXPECT_TRUE(context.closed);
    // Guards the indexing below and makes sure that the first, second and last entries are three
    // different ones.
    ASSERT_GE(context.progress.size(), 3u);
    EXPECT_EQ(context.progress.front().stage, AutoRubyViewContext::Stage::preparing);
    EXPECT_EQ(context.progress[1].stage, AutoRubyViewContext::Stage::fetching);
    EXPECT_EQ(context.progress[1].batch, 1);
    EXPECT_EQ(context.progress[1].batchCount, 1);
    EXPECT_EQ(context.progress.back().stage, AutoRubyViewContext::Stage::updating);
    EXPECT_DOUBLE_EQ(context.progress.back().value, 1.0);
}

// Without an App ID this run still ends as completed: the settings matter only once some line
// needs a reading.
TEST_F(AutoRubyTest, NothingToSendStillPlacesCheckPoints)
{
    LyricsStateService::yahooAppId.clear();
    LyricsStateService service;
    service.loadLrcText(q("あいう\n"));
    RecordingContext context;
    run(service, context);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(service.rawText(), q("[1]あ[1]い[1]う[10]\n"));
    ASSERT_TRUE(context.outcome.has_value());
    EXPECT_EQ(context.outcome->end, AutoRubyViewContext::End::completed);
}

TEST_F(AutoRubyTest, NotConfiguredSendsNothingAndPlacesOnlyCheckPoints)
{
    struct Case {
        QString appId;
        QString host;
    };
    // An App ID that is empty or holds a space or a control character, a plain http address on
    // another host, and text that is no URL each count as not configured.
    const std::vector<Case> cases = {
        {QString(), server.baseUrl()},
        {QStringLiteral("abc def"), server.baseUrl()},
        {QStringLiteral("abc\x01"), server.baseUrl()},
        {testAppId, QStringLiteral("http://example.com")},
        {testAppId, QStringLiteral("not a host")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.toStdString() + " " + c.appId.toStdString());
        LyricsStateService::yahooAppId = c.appId;
        LyricsStateService::furiganaHost = c.host;
        LyricsStateService service;
        service.loadLrcText(q("今日はいい天気\nさくら さくら\n"));
        int notified = 0;
        // Connected after the load, so that only changes made by the run are counted.
        QObject::connect(&service, &LyricsStateService::changed, [&] { ++notified; });
        RecordingContext context;
        run(service, context);
        EXPECT_TRUE(server.requests().isEmpty());
        // Also rules out a connection that was opened without a request being sent on it. The
        // server is shared by the cases, so a stray connection in one would show in the later ones
        // as well.
        EXPECT_EQ(server.connectionCount(), 0);
        // With no reading to go by, each kanji gets one check point, as a kana does. The space
        // splits the second line into two words, and each of them gets its own [10].
        EXPECT_EQ(service.rawText(), q("[1]今[1]日[1]は[1]い[1]い[1]天[1]気[10]\n[1]さ[1]く[1]ら[10] [1]さ[1]く[1]ら[10]\n"));
        // The [10] end tags are not counted: 7 characters in the first line and 3 + 3 in the
        // second make 13.
        EXPECT_EQ(service.allSlots().size(), 13);
        // Both lines change, but listeners hear of the whole run once.
        EXPECT_EQ(notified, 1);
        // Nothing is waited for, so no dialog comes up.
        EXPECT_FALSE(context.shown);
        EXPECT_FALSE(service.isAutoRubyRunning());
        ASSERT_TRUE(context.outcome.has_value());
        EXPECT_EQ(context.outcome->end, AutoRubyViewContext::End::notConfigured);
        // Lines that lack a reading only because the service is not configured are not counted as
        // unchanged.
        EXPECT_EQ(context.outcome->unchangedLines, 0);
    }
}

// Lines whose rebuilt form would be read back as other lyrics: two that need
// no reading and two that get a correct one, beside a line that passes.
TEST_F(AutoRubyTest, LinesThatWouldReadBackOtherwiseKeepTheirText)
{
    // The first two have no kanji and are not sent. The other two are sent together with "今日は", so
    // the words of the answer spell "[漢字", "{あ漢字" and "今日は", separated by newlines.
    const QStringList kept = {q("あ[い"), q("「あ」[ちょっと"), q("[漢字"), q("{あ漢字")};
    const QByteArray answer = wordsAnswer({{q("["), std::nullopt},
                                           {q("漢字"), q("かんじ")},
                                           {q("\n"), std::nullopt},
                                           {q("{"), std::nullopt},
                                           {q("あ"), q("あ")},
                                           {q("漢字"), q("かんじ")},
                                           {q("\n"), std::nullopt},
                                           {q("今日"), q("きょう")},
                                           {q("は"), q("は")}});
    struct Case {
        const char *name;
        bool configured;
        // The lines after the run.
        QStringList after;
        int unchanged;
        AutoRubyViewContext::End end;
    };
    const std::vector<Case> cases = {
        {"answered", true, kept + QStringList{q("{今日|[2]きょう}[1]は[10]")}, 4, AutoRubyViewContext::End::completed},
        // Without readings "{あ漢字" is plain text and its check points read back.
        {"no service", false, kept.mid(0, 3) + QStringList{q("[1]{あ[1]漢[1]字[10]"), q("[1]今[1]日[1]は[10]")}, 3,
         AutoRubyViewContext::End::notConfigured},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case, so that requests are counted per case and the answer left
        // untaken in the unconfigured case cannot reach another one.
        LocalHttpServer local;
        ASSERT_TRUE(local.listen());
        local.enqueue(ScriptedHttpAnswer::json(answer));
        LyricsStateService::furiganaHost = local.baseUrl();
        LyricsStateService::yahooAppId = c.configured ? testAppId : QString();

        LyricsStateService service;
        service.loadLrcText(kept.join(u'\n') + q("\n今日は\n[00:01:00]あい\n"));
        service.startTagging();
        ASSERT_EQ(service.activeCursor(), (TaggingSlot{5, 0, 0, false}));
        // The selected "[" of a kept line.
        service.setSelection(2, 0, 0);
        // Copied before the run, to be compared with the path the service holds afterwards.
        const QList<int> selection = *service.selectionPath();
        RecordingContext context;
        run(service, context);

        EXPECT_EQ(local.requests().size(), c.configured ? 1 : 0);
        const QStringList lines = service.rawText().split(u'\n');
        // Four kept lines, "今日は", the timed line and the empty piece after the last newline make
        // 7.
        ASSERT_EQ(lines.size(), 7);
        for (int i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(lines[i], c.after[i]) << i;
        // The time already recorded on あ survives the rebuild; only い and the end of the line gain
        // tags.
        EXPECT_EQ(lines[5], q("[00:01:00]あ[1]い[10]"));
        EXPECT_EQ(service.document()->lines.size(), 7u);
        // Parsing the written text again has to give the same line, the very property that the
        // kept lines would have lost.
        EXPECT_EQ(LrcParser::parseDocument(service.rawText()).lines[4].toLrcString(), c.after[4]);

        ASSERT_TRUE(context.outcome.has_value());
        EXPECT_EQ(context.outcome->end, c.end);
        EXPECT_EQ(context.outcome->unchangedLines, c.unchanged);
        EXPECT_EQ(context.outcome->causeKind, AutoRubyViewContext::Cause::readBack);

        // A selection in a kept line marks the same character; the cursor's
        // line was rebuilt, so the cursor is gone rather than on another node.
        ASSERT_TRUE(service.selectionPath().has_value());
        EXPECT_EQ(*service.selectionPath(), selection);
        EXPECT_FALSE(service.activeCursor().has_value());
        // The kept lines are the first ones, numbered 0 to unchanged - 1, and must not have gained
        // slots: with 4 unchanged, the lowest line that may hold one is 4.
        for (const TaggingSlot &slot : service.allSlots())
            EXPECT_GE(slot.lineIndex, c.unchanged);
    }
}

// A selection is dropped only when its own line was rebuilt. One in a line that the run leaves as
// it is stays, although another line changed.
TEST_F(AutoRubyTest, SelectionOnARebuiltLineIsCleared)
{
    LyricsStateService::yahooAppId.clear();
    LyricsStateService service;
    struct Case {
        QList<int> selection;
        bool keptAfter;
    };
    // Line 0 is rebuilt; line 1 already has its check points and stays.
    const std::vector<Case> cases = {{{0, 0, 1, -1}, false}, {{1, 1, 0, 0}, true}};
    for (const Case &c : cases) {
        service.loadLrcText(q("あい\n[1]う[10]\n"));
        service.setSelection(c.selection[0], c.selection[1], c.selection[2], c.selection[3]);
        RecordingContext context;
        run(service, context);
        EXPECT_EQ(service.rawText(), q("[1]あ[1]い[10]\n[1]う[10]\n"));
        EXPECT_EQ(service.selectionPath().has_value(), c.keptAfter);
        if (c.keptAfter) {
            EXPECT_EQ(*service.selectionPath(), c.selection);
        }
    }
}

// Tests both sides of the size limit, with and without a declared length. An answer of exactly the
// limit is still applied; one more byte fails the batch.
TEST_F(AutoRubyTest, AnswerLongerThanTheLimitFailsItsBatch)
{
    const qint64 limit = FuriganaClient::maxAnswerBytes;
    const QByteArray answer = wordsAnswer({{q("今日"), q("きょう")}});
    // Leading white space keeps the answer valid JSON at any length.
    const auto padded = [&](qint64 size) { return QByteArray(size - answer.size(), ' ') + answer; };
    struct Case {
        const char *name;
        qint64 size;
        bool declareLength;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"at the limit", limit, true, true},
        {"one byte over", limit + 1, true, false},
        {"at the limit, no length", limit, false, true},
        {"one byte over, no length", limit + 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer local;
        ASSERT_TRUE(local.listen());
        ScriptedHttpAnswer scripted = ScriptedHttpAnswer::json(padded(c.size));
        // Without a declared length the client cannot refuse from the headers and has to notice
        // the excess while the body arrives.
        scripted.declareLength = c.declareLength;
        local.enqueue(scripted);
        LyricsStateService::furiganaHost = local.baseUrl();

        DebugCapture capture;
        DebugCapture::clear();
        LyricsStateService service;
        service.loadLrcText(q("今日\n"));
        RecordingContext context;
        run(service, context);

        EXPECT_EQ(local.requests().size(), 1);
        ASSERT_TRUE(context.outcome.has_value());
        EXPECT_EQ(context.outcome->end, AutoRubyViewContext::End::completed);
        if (c.applied) {
            EXPECT_EQ(service.rawText(), q("{今日|[2]きょう}[10]\n"));
            EXPECT_EQ(context.outcome->unchangedLines, 0);
        } else {
            // The number is written out on purpose as part of the message, 8 * 1024 * 1024. A
            // change to maxAnswerBytes needs a change here too.
            const QString cause = QStringLiteral("answer longer than 8388608 bytes");
            EXPECT_EQ(service.rawText(), q("[1]今[1]日[10]\n"));
            // The line did gain check points but still counts as unchanged: the number tells how
            // many lines went without their reading.
            EXPECT_EQ(context.outcome->unchangedLines, 1);
            EXPECT_EQ(context.outcome->causeKind, AutoRubyViewContext::Cause::service);
            EXPECT_EQ(context.outcome->cause, cause);
            EXPECT_TRUE(DebugCapture::lines().contains(QStringLiteral("Yahoo API Error: ") + cause));
        }
    }
}

// Two lines of 1500 code units travel in two requests. The first request fails in a different way
// in each case, and the second has to go out and be applied all the same.
TEST_F(AutoRubyTest, FailedFirstBatchLeavesItsLineAndReportsWhy)
{
    // The target of the redirect. It only has to show that nobody came, since following the
    // redirect would carry the request to another host.
    LocalHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // The second line uses い where the first uses あ, so this answer fits the second line only.
    const QByteArray goodBody = longLineAnswer(1500, q("い"));
    ScriptedHttpAnswer redirect = ScriptedHttpAnswer::withStatus(302);
    redirect.headers.append({"Location", (elsewhere.baseUrl() + QStringLiteral("/FuriganaService/V2/furigana")).toUtf8()});
    ScriptedHttpAnswer cut = ScriptedHttpAnswer::json(longLineAnswer(1500));
    cut.mode = ScriptedHttpAnswer::Mode::closeMidBody;
    ScriptedHttpAnswer silent = ScriptedHttpAnswer::json(longLineAnswer(1500));
    silent.mode = ScriptedHttpAnswer::Mode::silent;
    ScriptedHttpAnswer dribble = ScriptedHttpAnswer::json(longLineAnswer(1500));
    dribble.mode = ScriptedHttpAnswer::Mode::dribble;
    // Each gap is far shorter than the deadline, so a timeout that starts anew with each byte
    // would not fire. At 50 ms a byte, about 30 bytes arrive in 1500 ms, a small part of the body,
    // so the deadline has to cover the whole answer.
    dribble.dribbleIntervalMs = 50;

    // Replaces the fixture's 10000 so that the two cases that run into the deadline end soon. The
    // expected messages are built from the same value.
    constexpr int deadline = 1500;
    struct Case {
        const char *name;
        std::optional<ScriptedHttpAnswer> first; // none: the connection is refused
        QString cause;                           // the cause, or its start
        bool startsWith = false;
    };
    const std::vector<Case> cases = {
        {"500", ScriptedHttpAnswer::withStatus(500, "oops"), QStringLiteral("HTTP 500")},
        {"403", ScriptedHttpAnswer::withStatus(403), QStringLiteral("HTTP 403")},
        {"302 elsewhere", redirect, QStringLiteral("HTTP 302")},
        {"not JSON", ScriptedHttpAnswer::json("<html>busy</html>"), QStringLiteral("answer is not JSON: "), true},
        {"wrong shape", ScriptedHttpAnswer::json(R"({"result":{"words":[]}})"), QStringLiteral("answer has no result word list")},
        {"closed mid-body", cut, QString(), true},
        {"silent", silent, QStringLiteral("no answer within %1 ms").arg(deadline)},
        {"a byte every 50 ms", dribble, QStringLiteral("no answer within %1 ms").arg(deadline)},
        {"refused", std::nullopt, QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer local;
        ASSERT_TRUE(local.listen());
        LyricsStateService::furiganaHost = c.first ? local.baseUrl() : QStringLiteral("http://127.0.0.1:%1").arg(refusedLocalPort());
        FuriganaClient::setDeadlineForTesting(deadline);
        if (c.first)
            local.enqueue(*c.first);
        // Answers are taken in the order they were queued, so this one goes to the second batch. A
        // retry of the first batch would take it instead, and the checks on the lines would fail.
        local.enqueue(ScriptedHttpAnswer::json(goodBody));

        DebugCapture capture;
        DebugCapture::clear();
        LyricsStateService service;
        const QString first = longLine(1500);
        const QString second = longLine(1500, q("い"));
        service.loadLrcText(first + u'\n' + second + u'\n');
        RecordingContext context;
        run(service, context);

        ASSERT_TRUE(context.outcome.has_value());
        const AutoRubyViewContext::Outcome &outcome = *context.outcome;
        EXPECT_EQ(outcome.end, AutoRubyViewContext::End::completed);
        const QStringList lines = service.rawText().split(u'\n');
        ASSERT_GE(lines.size(), 2);
        // Exactly two requests also means that the failed one was not repeated. With a refused
        // connection both batches fail, so both lines stay without a reading.
        if (c.first) {
            EXPECT_EQ(local.requests().size(), 2);
            EXPECT_EQ(outcome.unchangedLines, 1);
            // The second batch was answered and applied; the first line only got its check points.
            EXPECT_TRUE(lines[1].startsWith(q("{今日|[2]きょう}"))) << lines[1].left(40).toStdString();
        } else {
            EXPECT_EQ(outcome.unchangedLines, 2);
            EXPECT_TRUE(lines[1].startsWith(q("[1]今[1]日"))) << lines[1].left(40).toStdString();
        }
        EXPECT_TRUE(lines[0].startsWith(q("[1]今[1]日"))) << lines[0].left(40).toStdString();
        if (c.startsWith)
            EXPECT_TRUE(outcome.cause.startsWith(c.cause) && !outcome.cause.isEmpty()) << outcome.cause.toStdString();
        else
            EXPECT_EQ(outcome.cause, c.cause);
        // An answer can break off or be unreadable after a 200 status. Naming that status as the
        // cause would tell the user nothing.
        EXPECT_FALSE(outcome.cause.startsWith(QStringLiteral("HTTP 200")));

        const QStringList log = DebugCapture::lines();
        EXPECT_TRUE(log.contains(QStringLiteral("Yahoo API Error: ") + outcome.cause)) << log.join(u'|').toStdString();
        // The App ID goes out in a request header, and no message of a failed run may show it.
        for (const QString &line : log)
            EXPECT_FALSE(line.contains(testAppId)) << line.toStdString();
    }
    // The redirect was not followed.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

// Stopping lets the request under way finish and sends no further one. Its answer is still
// applied, so two of the five lines get readings while all five get check points.
TEST_F(AutoRubyTest, StopDuringTheSecondOfFiveBatches)
{
    LyricsStateService service;
    QString text;
    for (int i = 0; i < 5; ++i)
        text += longLine(1500) + u'\n';
    service.loadLrcText(text);
    server.enqueue(ScriptedHttpAnswer::json(longLineAnswer(1500)));
    ScriptedHttpAnswer held = ScriptedHttpAnswer::json(longLineAnswer(1500));
    held.hold = true;
    server.enqueue(held);
    // Batches three to five would be answered at once, so a run that ignored the stop would show
    // up as more than two requests.
    server.setDefaultAnswer(ScriptedHttpAnswer::json(longLineAnswer(1500)));

    RecordingContext context;
    auto task = service.autoRubyAndTagDocument(&context);
    // The first answer is sent straight away, so one held answer means that the run is now waiting
    // for its second batch.
    ASSERT_TRUE(task_wait::until([&] { return server.heldCount() == 1; }, 30000));
    // A second press while the run is going does nothing.
    RecordingContext other;
    task_wait::wait(service.autoRubyAndTagDocument(&other), 5000);
    EXPECT_FALSE(other.shown);
    EXPECT_FALSE(other.outcome.has_value());

    ASSERT_TRUE(context.requestStop);
    // The stop has to come before the release; the other way round, the run could send its third
    // request first.
    context.requestStop();
    server.release();
    task_wait::wait(std::move(task), 30000);

    EXPECT_EQ(server.requests().size(), 2);
    // Both requests travelled over one kept-alive connection.
    EXPECT_EQ(server.connectionCount(), 1);
    ASSERT_TRUE(context.outcome.has_value());
    EXPECT_EQ(context.outcome->end, AutoRubyViewContext::End::stopped);
    // Lines left out because of the stop are not counted as unchanged; the end "stopped" tells of
    // them.
    EXPECT_EQ(context.outcome->unchangedLines, 0);
    const LyricDocument *document = service.document();
    // Five lines of text and the empty one after the last newline.
    ASSERT_EQ(document->lines.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        const LyricLine &line = document->lines[i];
        ASSERT_FALSE(line.nodes.empty());
        const bool ruby = line.nodes.front()->asRuby() != nullptr;
        EXPECT_EQ(ruby, i < 2) << i;
        // Every line has its check points, fetched or not.
        EXPECT_FALSE(service.allSlots().isEmpty());
        bool slotted = false;
        for (const TaggingSlot &slot : service.allSlots())
            slotted = slotted || slot.lineIndex == i;
        EXPECT_TRUE(slotted) << i;
    }
    // The progress seen while the second request ran.
    bool sawSecond = false;
    // While the second of five batches is being fetched, one is done: 1 / 5 = 0.2. The exact
    // comparison holds because dividing 1.0 by 5 gives the same double as the literal.
    for (const auto &p : context.progress)
        sawSecond = sawSecond || (p.stage == AutoRubyViewContext::Stage::fetching && p.batch == 2 && p.batchCount == 5 && p.value == 0.2);
    EXPECT_TRUE(sawSecond);
}

// A reading is applied only where the line still has the text it was fetched for. The first line
// changes from "今日" to "昨日" and gets check points only; "明日" is untouched and gets its ruby.
TEST_F(AutoRubyTest, LyricsChangedDuringTheRequestAreNotOverwritten)
{
    LyricsStateService service;
    service.loadLrcText(q("今日\n明日\n"));
    ScriptedHttpAnswer held = ScriptedHttpAnswer::json(wordsAnswer({{q("今日"), q("きょう")}, {q("\n"), std::nullopt}, {q("明日"), q("あした")}}));
    held.hold = true;
    server.enqueue(held);
    RecordingContext context;
    auto task = service.autoRubyAndTagDocument(&context);
    ASSERT_TRUE(task_wait::until([&] { return server.heldCount() == 1; }, 30000));
    service.updateFromRawText(q("昨日\n明日\n"));
    server.release();
    task_wait::wait(std::move(task), 30000);
    EXPECT_EQ(service.rawText(), q("[1]昨[1]日[10]\n{明日|[3]あした}[10]\n"));
    ASSERT_TRUE(context.outcome.has_value());
    // The changed line is reported like one whose request failed, with a cause.
    EXPECT_EQ(context.outcome->unchangedLines, 1);
    EXPECT_FALSE(context.outcome->cause.isEmpty());
}

// The task outlives the service it was started on. It has to end by itself without using the
// deleted object and without reporting an outcome, although the context is still alive.
TEST_F(AutoRubyTest, ServiceDestroyedWhileARequestIsHeld)
{
    auto *service = new LyricsStateService;
    service->loadLrcText(q("今日\n"));
    ScriptedHttpAnswer held = ScriptedHttpAnswer::json(wordsAnswer({{q("今日"), q("きょう")}}));
    held.hold = true;
    server.enqueue(held);
    RecordingContext context;
    auto task = service->autoRubyAndTagDocument(&context);
    ASSERT_TRUE(task_wait::until([&] { return server.heldCount() == 1; }, 30000));
    delete service;
    server.release();
    task_wait::wait(std::move(task), 30000);
    // Gives events still queued after the task's end a chance to run, so that a late call would
    // happen before the check below.
    task_wait::pump(50);
    EXPECT_FALSE(context.outcome.has_value());
}

// Losing the view does not stop the run: the reading is still applied, and no further call may go
// to the deleted context.
TEST_F(AutoRubyTest, ContextDestroyedDuringTheRunIsNotTouched)
{
    LyricsStateService service;
    service.loadLrcText(q("今日\n"));
    ScriptedHttpAnswer held = ScriptedHttpAnswer::json(wordsAnswer({{q("今日"), q("きょう")}}));
    held.hold = true;
    server.enqueue(held);
    auto *context = new RecordingContext;
    auto task = service.autoRubyAndTagDocument(context);
    ASSERT_TRUE(task_wait::until([&] { return server.heldCount() == 1; }, 30000));
    delete context;
    server.release();
    task_wait::wait(std::move(task), 30000);
    EXPECT_EQ(service.rawText(), q("{今日|[2]きょう}[10]\n"));
    // The running flag has to be cleared without a view as well, since a run that counts as going
    // makes the next start do nothing.
    EXPECT_FALSE(service.isAutoRubyRunning());
}
