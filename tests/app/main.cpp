#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

// Widget tests need the application object before any widget or display window.
// They run headless even when started by hand or listed by the build.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
