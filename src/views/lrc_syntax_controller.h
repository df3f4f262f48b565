#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QSyntaxHighlighter>

class QTextDocument;

// Colours the raw timed text: tags and the ruby characters "{", "|", "}",
// "＋" in the outline colour, a ruby's reading (between "|" and "}") in
// primary, the rest in the field's own colour. The two flags run across line
// ends; each block keeps them as its state.
class LrcSyntaxController : public QSyntaxHighlighter {
    Q_OBJECT
public:
    struct Flags {
        bool inRuby = false;
        bool afterBar = false;
        friend bool operator==(const Flags &, const Flags &) = default;
    };
    enum class SpanKind { plain, syntax, reading };
    struct Span {
        int start = 0;
        int length = 0;
        SpanKind kind = SpanKind::plain;
        friend bool operator==(const Span &, const Span &) = default;
    };

    explicit LrcSyntaxController(QTextDocument *document = nullptr);

    // One line's spans, given the flags at its start; the flags come back as
    // they stand at its end. Pure.
    static QList<Span> lineSpans(const QString &line, Flags &flags);
    // A bracketed tag (to the nearest "]" on the line) or one of "{}|＋".
    static const QRegularExpression &_syntaxRegex();

protected:
    void highlightBlock(const QString &text) override;
};
