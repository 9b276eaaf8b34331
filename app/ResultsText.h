#pragma once

#include "results/CalibrationResult.h"

#include <QString>

#include <algorithm>
#include <cmath>

// Texts that the Results window's parts share.

// A number, or the dash the window shows for what is not known.
inline QString numberOrDash(double value, char format, int precision)
{
    return std::isfinite(value) ? QString::number(value, format, precision) : QStringLiteral("–");
}

inline int outliersOf(const ViewResult& view)
{
    return static_cast<int>(std::count(view.outlier.begin(), view.outlier.end(), true));
}

// "1 outlier", "3 outliers".
inline QString counted(int count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(count == 1 ? one : many));
}
