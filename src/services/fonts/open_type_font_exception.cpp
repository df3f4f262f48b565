/*
 * Keeps UTF-8 text beside the message so what() returns a lasting pointer.
 */
#include "services/fonts/open_type_font_exception.h"

#include <utility>

OpenTypeFontException::OpenTypeFontException(QString text) : message(std::move(text)), _utf8(message.toUtf8()) {}
