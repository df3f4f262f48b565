// The peer of the start-up benchmark: a Qt Widgets hello-world, built with
// the same compiler, flags and Qt as the program, showing one window of the
// program's first size.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello, world"));
    label.setWindowTitle(QStringLiteral("hello"));
    label.resize(1280, 800);
    label.show();
    return app.exec();
}
