#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

// The one place where the look of the application is decided: the dark
// colour scheme derived from the seed colour, the built-in font and the
// application-wide style sheet. Widgets take their colours from here.
namespace Theme {

inline constexpr QRgb seedColor = 0xFF6C63FF;

QColor primary();            // #C4C0FF
QColor onPrimary();
QColor primaryContainer();
QColor onSurface();
QColor onSurfaceVariant();
QColor outline();            // #928F9A
QColor outlineVariant();
QColor surface();            // #1E1E2C
QColor surfaceContainer();
QColor surfaceContainerHigh();
QColor surfaceContainerHighest(); // #2D2D3A
QColor background();         // #12121A, the page background
QColor error();
QColor errorContainer();
QColor snackBarBackground();
QColor onSnackBar();
QColor tagAccentRed();       // #FF5252
QColor shiftOrange();        // #FF9800
QColor disabledContent();    // on-surface at 38 %: icons and texts of disabled controls

// A text style's size and weight; the family comes from where it is used.
struct TextStyle {
    int pixelSize = 14;
    QFont::Weight weight = QFont::Normal;
};
TextStyle titleLarge();  // 22 px
TextStyle titleMedium(); // 16 px, medium weight
TextStyle titleSmall();  // 14 px, medium weight

// Family under which the built-in font is known to the application.
QString fontFamily();        // "KosugiMaru"

// Registers the built-in font (from the resources) so that fontFamily()
// resolves to it. Safe to call more than once; false when it cannot be loaded.
bool registerBuiltInFont();

// Fusion style, the dark palette, the style sheet and the application font.
void apply(QApplication &app);

// The application-wide style sheet.
QString styleSheet();

} // namespace Theme
