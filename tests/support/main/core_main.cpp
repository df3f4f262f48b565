#include "support/private_home.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// Core tests need a GUI application for QImage readers and font loading,
// on the offscreen platform so that no display is needed.
int main(int argc, char **argv)
{
    // Before anything reads HOME or the XDG folders.
    PrivateHome::root();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
