#include "screens/ass_export_screen.h"
#include "support/private_home.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Before anything reads HOME or the XDG folders.
    PrivateHome::root();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // The export page's media probe may outlive its page; let any still
    // running end, so that the leak check sees finished flows only.
    const QDeadlineTimer deadline(60000);
    while (AssExportScreen::runningProbeCount() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return result;
}
