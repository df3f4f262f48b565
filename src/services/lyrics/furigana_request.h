#pragma once

#include "models/lyric_document.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

// The furigana web service's request and answer, as pure functions: what is
// sent for a batch of texts and what its answer's body turns into.
namespace FuriganaRequest {

inline constexpr qsizetype batchLimit = 2000;
inline constexpr const char *servicePath = "/FuriganaService/V2/furigana";
inline constexpr const char *defaultHost = "jlp.yahooapis.jp";

// Job indices cut into batches: a batch's texts joined with "\n" stay within
// batchLimit code units unless a single text is longer.
std::vector<std::vector<int>> batches(const std::vector<qsizetype> &lengths);

// The JSON-RPC body for the texts (joined with "\n"), written by hand so that
// member order and layout are fixed.
QByteArray requestBody(const QStringList &texts);
// JSON string contents: quote, backslash and control characters escaped.
QString escapeJsonString(const QString &text);

// An id is usable when it is not empty and holds no space or control
// character (anything else could not travel in a header as it is).
bool isUsableAppId(const QString &appId);
// The endpoint for a configured host: a bare host name (optionally with a
// port) means https; a value with a scheme is taken as given, plain http
// only for the loopback host. None for any other form.
std::optional<QUrl> serviceUrl(const QString &host);

// The reading of a new ruby with its tagging slots: a tag of type count, then
// the reading; from two morae on (and count 2 or more) one untyped tag
// between each two morae.
LyricNodeList expandRubyNodes(int count, const QString &reading);

// One word of the answer.
struct Word {
    QString surface;
    std::optional<QString> furigana;
};

// What a body gives for the texts sent. error: the whole answer is unusable
// (texts stay as they are). Otherwise one entry per text sent: its nodes, or
// none when the answer has no list for it or its list does not spell it.
struct Answer {
    std::optional<QString> error;
    std::vector<std::optional<LyricNodeList>> lists;
    // The first reason a text got no nodes, if any did not.
    std::optional<QString> partialError;
};

// Reads the body of a 200 answer. singerNames: words overlapping one of them
// in their text stay plain text (they are singer prefixes, not lyrics).
Answer readAnswer(const QByteArray &body, const QStringList &texts, const QStringList &singerNames = {});

// The words of a body, or the reason it is unusable.
std::optional<std::vector<Word>> readWords(const QByteArray &body, QString *error);
// Node lists from words (leading small kana carried back first); one list per
// "\n"-separated text of the answer.
std::vector<LyricNodeList> buildNodeLists(std::vector<Word> words, const QStringList &texts, const QStringList &singerNames);

} // namespace FuriganaRequest
