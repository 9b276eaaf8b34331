#pragma once

#include <QIcon>

// Icon 128: a small chessboard, drawn rather than shipped as a file.
QIcon orvelleIcon();
