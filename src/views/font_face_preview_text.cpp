/*
 * Draws a line of text in a font face whose family is loaded asynchronously. The constructor and
 * setFields start a coroutine that asks the library for a preview family; on resuming it stores
 * the result, repaints and signals the end. Measuring and painting both use drawingFont and
 * displayedText, so they switch to the new family together.
 */
#include "views/font_face_preview_text.h"

#include "services/library/font_library_service.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

FontFacePreviewText::FontFacePreviewText(FontLibraryService *library, FontLibraryAsset asset, OpenTypeFontFaceInfo face,
                                         std::optional<QString> text, std::optional<Theme::TextStyle> style, QWidget *parent)
    : QWidget(parent), _library(library), _asset(std::move(asset)), _face(std::move(face)), _text(std::move(text)),
      _style(style)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(30);
    _requestFamily();
}

void FontFacePreviewText::setFields(FontLibraryService *library, FontLibraryAsset asset, OpenTypeFontFaceInfo face,
                                    std::optional<QString> text, std::optional<Theme::TextStyle> style)
{
    // Compared before the members are overwritten. Size and modification time are included so that
    // a file replaced under the same path is loaded again.
    const bool sameFace = library == _library && asset.path() == _asset.path() && asset.fileSize() == _asset.fileSize()
                          && asset.lastModified() == _asset.lastModified() && face.index == _face.index;
    _library = library;
    _asset = std::move(asset);
    _face = std::move(face);
    _text = std::move(text);
    _style = style;
    if (!sameFace) {
        _fontFamily.reset();
        _requestFamily();
    }
    update();
}

QCoro::Task<> FontFacePreviewText::_requestFamily()
{
    // Numbers the request: if 1 and 2 are both pending, the answer to 1 finds _request at 2 and is
    // dropped after the await.
    const quint64 request = ++_request;
    _registrationDone = false;
    // Without a library the registration stays not done and no signal is sent.
    if (!_library)
        co_return;
    // The widget may be destroyed during the await, so self is tested before a member is touched.
    QPointer<FontFacePreviewText> self(this);
    std::optional<QString> family;
    try {
        QCoro::Task<QString> loading = _library->loadPreviewFontFamily(_asset, _face.index);
        family = co_await std::move(loading);
    } catch (...) {
        // The inherited family stays; nothing is shown.
    }
    if (!self || self->_request != request)
        co_return;
    _fontFamily = family;
    _registrationDone = true;
    update();
    emit registrationDone();
}

QString FontFacePreviewText::displayedText() const
{
    return _text.value_or(_face.displayName());
}

QFont FontFacePreviewText::drawingFont() const
{
    QFont result = font();
    if (_style) {
        result.setPixelSize(_style->pixelSize);
        result.setWeight(_style->weight);
    }
    if (_fontFamily)
        result.setFamilies({*_fontFamily});
    return result;
}

QSize FontFacePreviewText::sizeHint() const
{
    return QSize(QFontMetrics(drawingFont()).horizontalAdvance(displayedText()), 30);
}

QSize FontFacePreviewText::minimumSizeHint() const
{
    return QSize(0, 30);
}

void FontFacePreviewText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFont drawn = drawingFont();
    painter.setFont(drawn);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(drawn);
    const QString shown = metrics.elidedText(displayedText(), Qt::ElideRight, width());
    // A line box 1.2 times the font size, centred; the glyphs centred in it.
    const qreal size = drawn.pixelSize() > 0 ? drawn.pixelSize() : QFontInfo(drawn).pixelSize();
    const qreal lineHeight = 1.2 * size;
    const qreal top = (height() - lineHeight) / 2.0;
    // For a size of 20, an ascent of 16 and a descent of 4 in a height of 30, the line box is 24
    // high from 3, and the baseline is 3 + 2 + 16 = 21.
    const qreal baseline = top + (lineHeight - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent();
    painter.drawText(QPointF(0, std::round(baseline)), shown);
}
