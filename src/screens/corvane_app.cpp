#include "screens/corvane_app.h"

#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTranslator>

CorvaneApp::CorvaneApp(QApplication &app, std::optional<QString> deviceLocale, std::shared_ptr<FileDialogs> fileDialogs)
{
    QApplication::setApplicationName(windowTitle());
    Theme::apply(app);

    const std::optional<QString> device = deviceLocale ? deviceLocale : std::optional<QString>(QLocale::system().name());
    _locale = resolveAppLocale(device, supportedAppLocales());
    AppLocalizations::setCurrent(lookupAppLocalizations(_locale));
    const QLocale qtLocale(_locale == QStringLiteral("zh") ? QStringLiteral("zh_CN") : QStringLiteral("ja_JP"));
    QLocale::setDefault(qtLocale);

    // Qt's own texts (standard buttons, file dialogs, context menus).
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator.get());
        _qtTranslator = std::move(translator);
    }

    _window = std::make_unique<QMainWindow>();
    _window->setWindowTitle(windowTitle());
    _window->resize(1280, 800);
    _mainScreen = new MainScreen(std::move(fileDialogs), _window.get());
    _window->setCentralWidget(_mainScreen);
}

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
