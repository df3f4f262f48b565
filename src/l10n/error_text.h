#pragma once

#include <QString>

#include <exception>

// The text of a failure as the user sees it after a lead: the error's
// standard text form (the kind of error before the message where it has one).
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

// What a snack bar shows of a failure's text, which may carry a tool's whole
// output: the first line (what failed), then at most the last three other
// non-empty lines, with a tool's banner, build configuration and library
// version lines dropped, in about 300 characters at most. When anything is
// left out, the whole text goes to the debug log.
QString snackBarErrorText(const QString &text);
QString snackBarErrorText(std::exception_ptr error);
