#pragma once

#include <QString>

#include <exception>

// Failures are exceptions carrying a message. textForm() is what the user is
// shown after a lead text: the kind of error followed by the message.
class ServiceError : public std::exception {
public:
    explicit ServiceError(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}
    const QString &message() const { return _message; }
    virtual QString textForm() const = 0;
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// A plain failure (ffmpeg runs, the player, the waveform extraction).
class PlainError : public ServiceError {
public:
    using ServiceError::ServiceError;
    QString textForm() const override { return QStringLiteral("Exception: ") + message(); }
};

// A caller passed a value the operation refuses.
class ArgumentError : public ServiceError {
public:
    using ServiceError::ServiceError;
    QString textForm() const override { return QStringLiteral("Invalid argument(s): ") + message(); }
};

// An operation that the current state does not allow (a missing file, a
// name already taken).
class StateError : public ServiceError {
public:
    using ServiceError::ServiceError;
    QString textForm() const override { return QStringLiteral("Bad state: ") + message(); }
};

// A file whose bytes are not in the expected form (for example not UTF-8).
class FormatError : public ServiceError {
public:
    using ServiceError::ServiceError;
    QString textForm() const override { return QStringLiteral("FormatException: ") + message(); }
};

// A failure of the file system (read, write, rename).
class FileSystemError : public ServiceError {
public:
    using ServiceError::ServiceError;
    QString textForm() const override { return QStringLiteral("FileSystemException: ") + message(); }
};
