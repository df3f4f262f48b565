#include "screens/corvane_app.h"

#include <QApplication>

#include <clocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // libmpv needs the C numeric locale, which QApplication may have changed.
    std::setlocale(LC_NUMERIC, "C");

    CorvaneApp corvane(app);
    corvane.show();
    return app.exec();
}
