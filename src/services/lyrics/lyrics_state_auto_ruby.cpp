#include "services/lyrics/lyrics_state_service.h"

#include "parser/lrc_parser.h"
#include "services/debug_log.h"
#include "services/lyrics/auto_ruby_view_context.h"
#include "services/lyrics/furigana_client.h"

#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <set>
#include <utility>

// Automatic ruby readings: the document's texts go to the furigana web
// service in batches, the words with a reading come back as rubies, and the
// check points are placed over every line (also when there is no service to
// ask). Each rebuilt line must read back as itself, or it keeps its text.

namespace {

const QString errorPrefix = QStringLiteral("Yahoo API Error: ");

// Keeps its own copy of the text, because the document may be edited while the requests are under
// way; the indexes are those at the start of the run.
struct RubyJob {
    int lineIndex = 0;
    int nodeIndex = 0;
    QString text;
};

struct Replacement {
    // The text the nodes stand for: the node must still hold it.
    QString text;
    LyricNodeList nodes;
};

// Only texts with a Latin letter or a CJK ideograph can have a reading.
bool mayHaveReading(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Looks at single UTF-16 units. One hit is enough, so "空の" gives a job, while a text of
        // kana or digits alone gives none.
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= 0x4E00 && u <= 0x9FAF))
            return true;
    }
    return false;
}

std::vector<RubyJob> collectJobs(const LyricDocument &document)
{
    std::vector<RubyJob> jobs;
    for (std::size_t i = 0; i < document.lines.size(); ++i) {
        const LyricLine &line = document.lines[i];
        for (std::size_t j = 0; j < line.nodes.size(); ++j) {
            // Only text nodes of the line itself count. The base of an existing ruby is passed
            // over, so rubies that are already there keep their reading.
            const LyricText *text = line.nodes[j]->asText();
            if (text && mayHaveReading(text->text))
                jobs.push_back({int(i), int(j), text->text});
        }
    }
    return jobs;
}

} // namespace

QString LyricsStateService::furiganaHost = QString::fromLatin1(FuriganaRequest::defaultHost);

bool LyricsStateService::isFuriganaConfigured()
{
    return FuriganaRequest::isUsableAppId(yahooAppId) && FuriganaRequest::serviceUrl(furiganaHost).has_value();
}

LyricNodeList LyricsStateService::_expandRubyNodes(int count, const QString &reading)
{
    return FuriganaRequest::expandRubyNodes(count, reading);
}

// The lists are taken by value because the coroutine outlives the call that started it. An
// ordinary failure comes back as an answer with its error set; no answer at all means that the
// service is going away and the caller must stop at once.
QCoro::Task<std::optional<FuriganaRequest::Answer>> LyricsStateService::_fetchRubyBatch(QStringList texts, QStringList singerNames)
{
    FuriganaRequest::Answer failed;
    const std::optional<QUrl> url = FuriganaRequest::serviceUrl(furiganaHost);
    if (!url || !FuriganaRequest::isUsableAppId(yahooAppId)) {
        failed.error = QStringLiteral("service not configured");
        debugLog(errorPrefix, *failed.error);
        co_return failed;
    }
    // Made at the first request and reused after that; this service is its parent and owns it.
    if (!_furiganaClient)
        _furiganaClient = new FuriganaClient(this);
    const QByteArray userAgent = QByteArrayLiteral("Yahoo AppID: ") + yahooAppId.toUtf8();
    FuriganaClient::Result result = co_await _furiganaClient->post(*url, userAgent, FuriganaRequest::requestBody(texts));
    // The service is being destroyed: nothing of it may be touched.
    if (result.abandoned)
        co_return std::nullopt;
    if (!result.body) {
        failed.error = result.error;
        debugLog(errorPrefix, result.error);
        co_return failed;
    }
    FuriganaRequest::Answer answer = FuriganaRequest::readAnswer(*result.body, texts, singerNames);
    if (answer.error)
        debugLog(errorPrefix, *answer.error);
    else if (answer.partialError)
        debugLog(errorPrefix, *answer.partialError);
    co_return answer;
}

QCoro::Task<> LyricsStateService::autoRubyAndTagDocument(AutoRubyViewContext *context, QStringList singerNames)
{
    using Outcome = AutoRubyViewContext::Outcome;
    using Progress = AutoRubyViewContext::Progress;
    using Cause = AutoRubyViewContext::Cause;
    if (!_document || _autoRubyRunning)
        co_return;
    QPointer<AutoRubyViewContext> view(context);
    const std::vector<RubyJob> jobs = collectJobs(*_document);
    // Without a service nothing is sent, but the check points are placed all
    // the same: a plain text cannot be tagged without them.
    const bool notConfigured = !jobs.empty() && !isFuriganaConfigured();

    _autoRubyRunning = true;
    _autoRubyCancelled = false;
    QPointer<LyricsStateService> self(this);
    // Nothing is waited for without a service, so there is no dialog to show.
    if (view && !notConfigured)
        view->showProgress(Progress{}, [self] {
            if (self)
                self->cancelAutoRuby();
        });

    Outcome outcome;
    std::map<std::pair<int, int>, Replacement> replacements;
    std::set<int> unchangedLines;
    const auto unchanged = [&](int lineIndex, Cause kind, const QString &cause) {
        const bool first = unchangedLines.empty();
        unchangedLines.insert(lineIndex);
        if (first) {
            outcome.causeKind = kind;
            outcome.cause = cause;
        }
    };
    try {
        std::vector<qsizetype> lengths;
        lengths.reserve(jobs.size());
        for (const RubyJob &job : jobs)
            lengths.push_back(job.text.size());
        const std::vector<std::vector<int>> batches = notConfigured ? std::vector<std::vector<int>>() : FuriganaRequest::batches(lengths);
        const int batchCount = int(batches.size());
        for (int j = 0; j < batchCount; ++j) {
            if (_autoRubyCancelled)
                break;
            if (view)
                view->updateProgress(Progress{double(j) / batchCount, AutoRubyViewContext::Stage::fetching, j + 1, batchCount});
            QStringList texts;
            for (const int index : batches[j])
                texts.append(jobs[index].text);
            std::optional<FuriganaRequest::Answer> answer = co_await _fetchRubyBatch(texts, singerNames);
            if (!answer)
                co_return;
            for (std::size_t k = 0; k < batches[j].size(); ++k) {
                const RubyJob &job = jobs[batches[j][k]];
                if (answer->error) {
                    unchanged(job.lineIndex, Cause::service, *answer->error);
                } else if (!answer->lists[k]) {
                    unchanged(job.lineIndex, Cause::service, answer->partialError.value_or(QString()));
                } else if (!answer->lists[k]->empty()) {
                    replacements[{job.lineIndex, job.nodeIndex}] = Replacement{job.text, std::move(*answer->lists[k])};
                }
            }
        }
        if (notConfigured)
            outcome.end = AutoRubyViewContext::End::notConfigured;
        else
            outcome.end = _autoRubyCancelled ? AutoRubyViewContext::End::stopped : AutoRubyViewContext::End::completed;
        if (view && !notConfigured)
            view->updateProgress(Progress{1, AutoRubyViewContext::Stage::updating, 0, 0});

        // Built on a copy and swapped in only when all went well.
        if (_document) {
            std::vector<LyricLine> lines = _document->lines;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                LyricNodeList rebuilt;
                for (std::size_t j = 0; j < lines[i].nodes.size(); ++j) {
                    auto found = replacements.find({int(i), int(j)});
                    if (found == replacements.end()) {
                        rebuilt.push_back(std::move(lines[i].nodes[j]));
                        continue;
                    }
                    const LyricText *text = lines[i].nodes[j]->asText();
                    if (!text || text->text != found->second.text) {
                        const QString cause = QStringLiteral("lyrics changed while the readings were fetched");
                        debugLog(errorPrefix, cause);
                        unchanged(int(i), Cause::service, cause);
                        rebuilt.push_back(std::move(lines[i].nodes[j]));
                        continue;
                    }
                    for (auto &node : found->second.nodes)
                        rebuilt.push_back(std::move(node));
                }
                lines[i].nodes = std::move(rebuilt);
            }
            _runAutoTagOnNewNodes(lines);
            _applyRebuiltLines(std::move(lines), [&](int lineIndex) { unchanged(lineIndex, Cause::readBack, QString()); });
        }
    } catch (const std::exception &error) {
        outcome = Outcome{AutoRubyViewContext::End::failed, 0, {}, QString::fromUtf8(error.what())};
        unchangedLines.clear();
    }
    _autoRubyRunning = false;
    outcome.unchangedLines = int(unchangedLines.size());
    if (outcome.end != AutoRubyViewContext::End::failed)
        emit changed();
    if (self && view) {
        if (!notConfigured)
            view->closeProgress();
        if (view->isStillShown())
            view->showEnd(outcome);
    }
}

void LyricsStateService::_applyRebuiltLines(std::vector<LyricLine> lines, const std::function<void(int)> &keptOld)
{
    // The raw text's lines are the document's lines (the reader splits at
    // every "\n"), so a kept line can keep its very text.
    const QStringList rawLines = _rawText.split(u'\n');
    const bool rawMatches = std::size_t(rawLines.size()) == _document->lines.size();
    QString rawText;
    std::vector<LyricLine> result;
    result.reserve(lines.size());
    std::vector<bool> lineChanged(lines.size(), true);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            rawText += u'\n';
        // Each line is written and read back on its own, with the same
        // comparison as every command, so one line that would turn into other
        // lyrics keeps its text and the others still get theirs.
        LyricDocument built;
        built.lines.push_back(std::move(lines[i]));
        const QString written = built.toLrcString();
        LyricDocument readBack = LrcParser::parseDocument(written);
        if (readsBackTheSame(built, readBack)) {
            rawText += written;
            lineChanged[i] = !_sameLine(_document->lines[i], readBack.lines.front());
            result.push_back(std::move(readBack.lines.front()));
            continue;
        }
        keptOld(int(i));
        if (rawMatches) {
            rawText += rawLines[int(i)];
            result.push_back(_document->lines[i]);
        } else {
            // Not reached while the document is what its raw text reads as.
            const QString old = _document->lines[i].toLrcString();
            rawText += old;
            result.push_back(LrcParser::parseLine(old));
        }
        lineChanged[i] = false;
    }

    // Indices into a line whose nodes changed would mark another node.
    const auto changedAt = [&](int lineIndex) { return lineIndex >= 0 && std::size_t(lineIndex) < lineChanged.size() && lineChanged[lineIndex]; };
    if (_selectionPath && !_selectionPath->isEmpty() && changedAt(_selectionPath->at(0)))
        _selectionPath.reset();
    if (_activeCursor && changedAt(_activeCursor->lineIndex))
        _activeCursor.reset();

    _document = LyricDocument(std::move(result));
    _rawText = std::move(rawText);
    _rebuildSlotList();
}
