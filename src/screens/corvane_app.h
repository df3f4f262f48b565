#pragma once

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class FileDialogs;
class MainScreen;
class QApplication;
class QMainWindow;
class QTranslator;

// The application frame: the window titled "corvane", the theme, the
// interface language (Chinese for a Chinese system, Japanese otherwise) with
// Qt's own standard texts in that language, and the main screen as its home.
class CorvaneApp {
public:
    // deviceLocale: the system's locale name; none for the system's own.
    explicit CorvaneApp(QApplication &app, std::optional<QString> deviceLocale = std::nullopt,
                        std::shared_ptr<FileDialogs> fileDialogs = nullptr);
    ~CorvaneApp();
    CorvaneApp(const CorvaneApp &) = delete;
    CorvaneApp &operator=(const CorvaneApp &) = delete;

    QMainWindow *window() const { return _window.get(); }
    MainScreen *mainScreen() const { return _mainScreen; }
    QString locale() const { return _locale; }
    // Whether Qt's translations of its standard texts were found and installed.
    bool hasToolkitTranslations() const { return _qtTranslator != nullptr; }

    void show();

    static QString windowTitle() { return QStringLiteral("corvane"); }

    // The first window size: the preferred one where the screen's available
    // area holds it with the frame, smaller where it does not, never below
    // the main screen's minimum.
    static constexpr QSize preferredWindowSize{1280, 800};
    // The most an image decoder may allocate for one frame, in MiB: Qt's
    // default of 128 refuses an ordinary 48-megapixel photo, while this still
    // refuses a 65535 x 65535 image bomb.
    static constexpr int imageAllocationLimitMiB = 1024;
    static QSize initialWindowSize(const QSize &available);

private:
    QString _locale;
    std::unique_ptr<QTranslator> _qtTranslator;
    std::unique_ptr<QMainWindow> _window;
    MainScreen *_mainScreen = nullptr;
};
