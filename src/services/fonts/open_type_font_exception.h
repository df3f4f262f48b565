#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Every failure the font reader detects. The message is a Japanese sentence
// shown to the user unchanged; the text form is the message alone.
class OpenTypeFontException : public std::exception {
public:
    explicit OpenTypeFontException(QString message);
    const char *what() const noexcept override { return _utf8.constData(); }
    QString toString() const { return message; }

    QString message;

private:
    QByteArray _utf8;
};
