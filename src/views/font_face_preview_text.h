#pragma once

#include "models/font_library_asset.h"
#include "widgets/theme.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class FontLibraryService;

// One line of text drawn in a face of a library font: 30 high, the text
// vertically centred at the left, cut with an ellipsis when too long. Until
// the face's preview family is registered, and for good when that fails,
// the text is drawn in the inherited family.
class FontFacePreviewText : public QWidget {
    Q_OBJECT
public:
    FontFacePreviewText(FontLibraryService *library, FontLibraryAsset asset, OpenTypeFontFaceInfo face,
                        std::optional<QString> text = std::nullopt, std::optional<Theme::TextStyle> style = std::nullopt,
                        QWidget *parent = nullptr);

    // New fields; the family is asked for again only for another library,
    // file version or face.
    void setFields(FontLibraryService *library, FontLibraryAsset asset, OpenTypeFontFaceInfo face,
                   std::optional<QString> text = std::nullopt, std::optional<Theme::TextStyle> style = std::nullopt);

    // The text drawn: the given one, else the face's display name.
    QString displayedText() const;
    // The font the text is drawn in now.
    QFont drawingFont() const;
    // The registered family, once the registration has succeeded.
    const std::optional<QString> &previewFamily() const { return _fontFamily; }
    // Whether the current registration has ended (either way).
    bool isRegistrationDone() const { return _registrationDone; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void registrationDone();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> _requestFamily();

    QPointer<FontLibraryService> _library;
    FontLibraryAsset _asset;
    OpenTypeFontFaceInfo _face;
    std::optional<QString> _text;
    std::optional<Theme::TextStyle> _style;
    std::optional<QString> _fontFamily;
    bool _registrationDone = false;
    quint64 _request = 0;
};
