#pragma once

#include <QString>

#include <exception>

// The text of a failure as the user sees it after a lead: the error's
// standard text form (the kind of error before the message where it has one).
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);
