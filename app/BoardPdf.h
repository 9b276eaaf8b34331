#pragma once

#include "imageset/BoardSheet.h"

#include <QByteArray>

#include <string>

// The printable board as a one-page PDF: the page exactly the sheet's size
// with no margins of its own, the squares filled black at their true size,
// the caption in a small font. Needs the application object (for the font).

// The document's bytes; empty when it could not be drawn (or the sheet is a
// refusal).
QByteArray boardPdf(const BoardSheet& sheet);

// Draws the sheet and replaces path with it whole, or leaves path as it was
// and says why in reason.
bool writeBoardPdf(const std::string& path, const BoardSheet& sheet, std::string* reason = nullptr);
