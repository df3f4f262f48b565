/*
 * Sets up the application-wide state and then builds the main window on top of it. The constructor
 * fixes the theme, then the language, then the font and Qt's translations, and only afterwards
 * creates the main screen, whose widgets can thus take their texts and font from finished
 * settings. The window stays hidden until show() is called.
 */
#include "screens/corvane_app.h"

#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "widgets/app_font.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QScreen>
#include <QTranslator>

CorvaneApp::CorvaneApp(QApplication &app, std::optional<QString> deviceLocale, std::shared_ptr<FileDialogs> fileDialogs)
{
    QApplication::setApplicationName(windowTitle());
    QImageReader::setAllocationLimit(imageAllocationLimitMiB);
    Theme::apply(app);

    const std::optional<QString> device = deviceLocale ? deviceLocale : std::optional<QString>(QLocale::system().name());
    _locale = resolveAppLocale(device, supportedAppLocales());
    AppLocalizations::setCurrent(lookupAppLocalizations(_locale));
    // Qt needs a full locale with a territory, so "zh" maps to zh_CN and any other result to
    // ja_JP.
    const QLocale qtLocale(_locale == QStringLiteral("zh") ? QStringLiteral("zh_CN") : QStringLiteral("ja_JP"));
    QLocale::setDefault(qtLocale);
    AppFont::apply(_locale);

    // Qt's own texts (standard buttons, file dialogs, context menus).
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator.get());
        // The translator is kept only when loading succeeded, which is what hasToolkitTranslations
        // reports.
        _qtTranslator = std::move(translator);
    }

    _window = std::make_unique<QMainWindow>();
    _window->setWindowTitle(windowTitle());
    _mainScreen = new MainScreen(std::move(fileDialogs), _window.get());
    _window->setCentralWidget(_mainScreen);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        _window->resize(initialWindowSize(available.size()));
        _window->move(available.topLeft() + QPoint((available.width() - _window->width()) / 2,
                                                   (available.height() - _window->height()) / 2));
    } else {
        _window->resize(preferredWindowSize);
    }
}

// An available area of 1366 x 728 leaves 1350 x 680 inside the frame, which limits 1280 x 800 to
// 1280 x 680. The main screen's minimum is applied last, so it wins even on a smaller screen.
QSize CorvaneApp::initialWindowSize(const QSize &available)
{
    // Room for the window's frame and title bar, which lie outside its size.
    const QSize frame(16, 48);
    return preferredWindowSize.boundedTo(available - frame).expandedTo(MainScreen::minimumScreenSize);
}

// The window goes first, so its widgets are destroyed while the translator is still installed.
CorvaneApp::~CorvaneApp()
{
    _window.reset();
    if (_qtTranslator)
        QApplication::removeTranslator(_qtTranslator.get());
}

void CorvaneApp::show()
{
    _window->show();
}
