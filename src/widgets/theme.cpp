/*
 * Supplies the colours, text styles, font and style sheet, and installs them on the application in
 * one go. The colour functions are the source for both the palette and the style sheet, so a
 * widget drawn by the style and one drawn by a rule agree. The font is registered once per
 * process, first from a ready-made copy used in place, then by renaming the original in memory,
 * and last under its own name with a substitution. Registration comes before the application font
 * is set by family name.
 */
#include "widgets/theme.h"

#include "services/fonts/open_type_family_name.h"
#include "services/fonts/open_type_font.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QResource>
#include <QStyleFactory>

namespace Theme {

// The style sheet spells this colour out as 196, 192, 255 in its translucent hover and pressed
// rules, so a change here has to be made there too.
QColor primary() { return QColor(0xC4, 0xC0, 0xFF); }
QColor onPrimary() { return QColor(0x2B, 0x22, 0x82); }
QColor primaryContainer() { return QColor(0x42, 0x3A, 0xB0); }
QColor onSurface() { return QColor(0xE5, 0xE1, 0xEC); }
QColor onSurfaceVariant() { return QColor(0xC8, 0xC5, 0xD0); }
QColor outline() { return QColor(0x92, 0x8F, 0x9A); }
QColor outlineVariant() { return QColor(0x47, 0x46, 0x4F); }
QColor surface() { return QColor(0x1E, 0x1E, 0x2C); }
QColor surfaceContainer() { return QColor(0x24, 0x24, 0x32); }
QColor surfaceContainerHigh() { return QColor(0x28, 0x28, 0x36); }
QColor surfaceContainerHighest() { return QColor(0x2D, 0x2D, 0x3A); }
QColor background() { return QColor(0x12, 0x12, 0x1A); }
QColor error() { return QColor(0xFF, 0xB4, 0xAB); }
QColor errorContainer() { return QColor(0xC6, 0x28, 0x28); }
QColor snackBarBackground() { return QColor(0xE5, 0xE1, 0xEC); }
QColor onSnackBar() { return QColor(0x31, 0x30, 0x3A); }
QColor tagAccentRed() { return QColor(0xFF, 0x52, 0x52); }
QColor shiftOrange() { return QColor(0xFF, 0x98, 0x00); }
QColor disabledContent()
{
    // Made from onSurface() so that it follows a change of that colour; the alpha lets the
    // background show through.
    QColor color = onSurface();
    color.setAlphaF(0.38f);
    return color;
}

QString fontFamily() { return QStringLiteral("KosugiMaru"); }

TextStyle titleLarge() { return {22, QFont::Normal}; }
TextStyle titleMedium() { return {16, QFont::Medium}; }
TextStyle titleSmall() { return {14, QFont::Medium}; }

namespace {

// The copy of the built-in font that the build named fontFamily(),
// registered from where it lies in the binary: no copy and no rewrite, and
// only the pages the font engine reads become resident. -1 when it is
// missing or does not register under that family.
int registerNamedCopy()
{
    const QResource named(QStringLiteral(":/assets/fonts/KosugiMaru-Interface.ttf"));
    // The bytes are handed to the font engine as they lie, so a compressed resource cannot be
    // used: its data would be the packed form and not a font.
    if (!named.isValid() || named.compressionAlgorithm() != QResource::NoCompression || named.size() <= 0)
        return -1;
    // fromRawData() does not own the bytes. They have to outlive the registration, which they do
    // because they belong to the resource data and not to the local QResource.
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(reinterpret_cast<const char *>(named.data()), static_cast<qsizetype>(named.size())));
    // A copy that loads under another family would leave fontFamily() unresolved. It is taken out
    // again and reported as missing, so that the caller goes on to the renamed original.
    if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).contains(fontFamily())) {
        QFontDatabase::removeApplicationFont(id);
        return -1;
    }
    return id;
}

// The original font renamed here, for a binary without the named copy.
int registerRenamedOriginal()
{
    QFile file(QStringLiteral(":/assets/fonts/KosugiMaru-Regular.ttf"));
    // A file that cannot be opened gives an empty array, which also rules out the second attempt
    // below.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Registered under the application's own family name: the face's
    // naming table is rewritten first, since the loader takes the family
    // from there.
    int id = -1;
    try {
        // A font the renaming cannot parse throws, and is then treated like one that the database
        // refused: id stays negative and the unchanged bytes get their turn.
        id = QFontDatabase::addApplicationFontFromData(renameSfntFamily(bytes, fontFamily()));
    } catch (const OpenTypeFontException &) {
        id = -1;
    }
    if (id < 0 && !bytes.isEmpty()) {
        id = QFontDatabase::addApplicationFontFromData(bytes);
        // The unchanged font answers to its own family name, so a substitution leads requests for
        // fontFamily() to the first family it registered. None is added when the names already
        // agree.
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty() && !families.contains(fontFamily()))
            QFont::insertSubstitution(fontFamily(), families.first());
    }
    return id;
}

} // namespace

bool registerBuiltInFont()
{
    // The initialiser of a local static runs once, even with several threads calling, so repeated
    // calls do not register the font again. A failure is kept as well: later calls return false
    // without another attempt.
    static const int fontId = [] {
        const int named = registerNamedCopy();
        return named >= 0 ? named : registerRenamedOriginal();
    }();
    return fontId >= 0;
}

QString styleSheet()
{
    // name() gives #rrggbb without alpha, which is why the translucent colours in the sheet are
    // written as rgba(). An alpha of 26 out of 255 is about 10 %, 46 about 18 %.
    const QString p = primary().name();
    const QString onSurf = onSurface().name();
    const QString onVar = onSurfaceVariant().name();
    const QString surf = surface().name();
    const QString high = surfaceContainerHighest().name();
    const QString outl = outline().name();
    const QString bg = background().name();
    const QString outlVar = outlineVariant().name();
    // The numbers %1 to %9 follow the order of the arguments of arg() at the end: %1 is p, %4 is
    // surf, %9 is onPrimary(). Inserting an argument in the middle shifts the meaning of those
    // after it.
    return QStringLiteral(R"(
QWidget#pageBackground { background: %7; }
QLabel { color: %2; background: transparent; }
QLabel[role="dim"] { color: %3; }
QToolTip { color: %2; background: %5; border: 1px solid %6; padding: 4px; }
QDialog { background: %4; }
QPushButton[role="text"] {
  color: %1; background: transparent; border: none; border-radius: 18px; padding: 8px 14px; font-weight: bold;
}
QPushButton[role="text"]:hover { background: rgba(196, 192, 255, 26); }
QPushButton[role="text"]:pressed { background: rgba(196, 192, 255, 46); }
QPushButton[role="filled"] {
  color: %9; background: %1; border: none; border-radius: 18px; padding: 8px 18px; font-weight: bold;
}
QPushButton[role="filled"]:hover { background: rgba(196, 192, 255, 230); }
QPushButton[role="filled"]:disabled { color: rgba(230, 225, 229, 97); background: rgba(230, 225, 229, 31); }
QPushButton[role="link"] {
  color: %1; background: transparent; border: 1px solid %8; border-radius: 18px; padding: 8px 16px; text-align: left;
}
QPushButton[role="link"]:hover { background: rgba(196, 192, 255, 26); }
QSlider::groove:horizontal { height: 4px; background: %8; border-radius: 2px; }
QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }
QSlider::handle:horizontal { background: %1; width: 18px; height: 18px; margin: -7px 0; border-radius: 9px; }
QScrollArea { background: transparent; border: none; }
QScrollBar:horizontal { height: 6px; background: transparent; }
QScrollBar::handle:horizontal { background: %8; border-radius: 3px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar:vertical { width: 6px; background: transparent; }
QScrollBar::handle:vertical { background: %8; border-radius: 3px; min-height: 24px; }
QTextBrowser, QPlainTextEdit { background: %5; color: %2; border: 1px solid %8; border-radius: 8px; }
QListWidget { background: %4; color: %2; border: none; }
QListWidget::item { padding: 8px; }
QListWidget::item:selected { background: %5; color: %1; }
)")
        .arg(p, onSurf, onVar, surf, high, outl, bg, outlVar, onPrimary().name());
}

void apply(QApplication &app)
{
    // The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette pal;
    pal.setColor(QPalette::Window, background());
    pal.setColor(QPalette::WindowText, onSurface());
    pal.setColor(QPalette::Base, surfaceContainerHighest());
    pal.setColor(QPalette::AlternateBase, surface());
    pal.setColor(QPalette::ToolTipBase, surfaceContainerHighest());
    pal.setColor(QPalette::ToolTipText, onSurface());
    pal.setColor(QPalette::PlaceholderText, outline());
    pal.setColor(QPalette::Text, onSurface());
    pal.setColor(QPalette::Button, surfaceContainerHighest());
    pal.setColor(QPalette::ButtonText, onSurface());
    pal.setColor(QPalette::BrightText, Qt::white);
    pal.setColor(QPalette::Highlight, primary());
    pal.setColor(QPalette::HighlightedText, onPrimary());
    pal.setColor(QPalette::Link, primary());
    pal.setColor(QPalette::LinkVisited, primary());
    // lighter(130) multiplies the brightness by 1.3: the highest component, 0x3A or 58, becomes
    // about 75. The bevel colours thus follow the surface colour.
    pal.setColor(QPalette::Light, surfaceContainerHighest().lighter(130));
    pal.setColor(QPalette::Midlight, surfaceContainerHighest().lighter(115));
    pal.setColor(QPalette::Mid, outlineVariant());
    pal.setColor(QPalette::Dark, background());
    pal.setColor(QPalette::Shadow, Qt::black);
    // setColor() without a group sets the role for the active, inactive and disabled groups alike,
    // so these disabled colours have to come after the general ones or they would be overwritten.
    pal.setColor(QPalette::Disabled, QPalette::Text, outline());
    pal.setColor(QPalette::Disabled, QPalette::WindowText, outline());
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, outline());
    app.setPalette(pal);

    // The result is not needed: should the font fail to register, the family name below is still
    // valid to ask for and Qt's font matching picks a replacement.
    registerBuiltInFont();
    QFont font(fontFamily());
    font.setPointSizeF(10.5);
    app.setFont(font);

    app.setStyleSheet(styleSheet());
}

} // namespace Theme
