#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

// The main of a benchmark that needs widgets: the application object first,
// on the headless platform unless the caller chose another.
inline int runBenchmarksWithWidgets(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
