#include "app/BoardPdf.h"

#include "platform/AtomicFile.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// The painter's unit, 1/1200 inch: the page is vectors, but where Qt rounds
// to whole units (laying out text) that still lands within 0.02 mm.
constexpr int kPdfDotsPerInch = 1200;
constexpr double kMmPerInch = 25.4;
// Small enough to stay out of the way, large enough to read at arm's length.
constexpr double kCaptionPoints = 8.0;

QPageLayout pageLayout(const BoardSheet& sheet)
{
    const QMarginsF none(0, 0, 0, 0);
    if (sheet.page == SheetPage::Custom) {
        // ExactMatch, or Qt snaps a size near a standard one onto it.
        const QPageSize size(QSizeF(sheet.pageWidthMm, sheet.pageHeightMm), QPageSize::Millimeter,
                             QStringLiteral("Orvelle board"), QPageSize::ExactMatch);
        return QPageLayout(size, QPageLayout::Portrait, none, QPageLayout::Millimeter);
    }
    QPageSize::PageSizeId id = QPageSize::A4;
    switch (sheet.page) {
    case SheetPage::A4: id = QPageSize::A4; break;
    case SheetPage::A3: id = QPageSize::A3; break;
    case SheetPage::A2: id = QPageSize::A2; break;
    case SheetPage::A1: id = QPageSize::A1; break;
    case SheetPage::A0: id = QPageSize::A0; break;
    case SheetPage::Letter: id = QPageSize::Letter; break;
    case SheetPage::Tabloid: id = QPageSize::Tabloid; break;
    case SheetPage::Custom: break;
    }
    // A named size, so that the print dialog offers the paper it names.
    return QPageLayout(QPageSize(id), sheet.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, none,
                       QPageLayout::Millimeter);
}

}  // namespace

QByteArray boardPdf(const BoardSheet& sheet)
{
    if (!sheet.refusal.empty())
        return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return QByteArray();
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfDotsPerInch);
        writer.setCreator(QStringLiteral("Orvelle"));
        writer.setTitle(QString::fromStdString(sheet.captionText));
        if (!writer.setPageLayout(pageLayout(sheet)))
            return QByteArray();
        QPainter painter;
        if (!painter.begin(&writer))
            return QByteArray();
        const double dotsPerMm = kPdfDotsPerInch / kMmPerInch;
        const auto dots = [dotsPerMm](const SheetRect& mm) {
            return QRectF(mm.x * dotsPerMm, mm.y * dotsPerMm, mm.width * dotsPerMm, mm.height * dotsPerMm);
        };
        painter.setPen(Qt::NoPen);
        for (const SheetRect& square : blackSquares(sheet))
            painter.fillRect(dots(square), Qt::black);

        QFont font(QStringLiteral("Liberation Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(kCaptionPoints);
        const QString caption = QString::fromStdString(sheet.captionText);
        const QRectF captionBox = dots(sheet.caption);
        // A caption wider than the page shrinks rather than run off its edge.
        const double width = QFontMetricsF(font, &writer).horizontalAdvance(caption);
        if (width > captionBox.width())
            font.setPointSizeF(kCaptionPoints * captionBox.width() / width);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(captionBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, caption);
        if (!painter.end())
            return QByteArray();
    }
    buffer.close();
    return bytes;
}

bool writeBoardPdf(const std::string& path, const BoardSheet& sheet, std::string* reason)
{
    if (!sheet.refusal.empty()) {
        if (reason)
            *reason = sheet.refusal;
        return false;
    }
    const QByteArray bytes = boardPdf(sheet);
    if (bytes.isEmpty()) {
        if (reason)
            *reason = "The PDF could not be drawn.";
        return false;
    }
    return writeFileAtomically(path, bytes.toStdString(), reason);
}
