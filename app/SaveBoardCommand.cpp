#include "app/OrvelleDlg.h"

#include "app/BoardPdf.h"
#include "capture/Detection.h"
#include "imageset/BoardSheet.h"
#include "session/CalibrationCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <string>

namespace {

// The filter picks the paper; a board too large for it moves to a larger page.
const char* const kA4Filter = "PDF, A4 paper (*.pdf)";
const char* const kLetterFilter = "PDF, Letter paper (*.pdf)";

QString fromBytes(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

void COrvelleDlg::OnSaveBoard()
{
    guarded("Save Board", [&] {
        if (!updateData(true))
            return;  // the rejected field has prompted
        // A board the detector cannot find is not worth printing.
        if (const char* refusal = gridRefusal(m_gridRows, m_gridCols)) {
            showMessage(QString::fromUtf8(refusal));
            return;
        }
        if (!isUsableCellSize(m_cellSizeMm)) {
            showMessage(QString::fromUtf8(kCellSizeMessage));
            return;
        }
        // Held from here on: the chooser waits, and the fields may be read again
        // while it does.
        const int rows = m_gridRows;
        const int cols = m_gridCols;
        const double cellMm = m_cellSizeMm;
        // What cannot be printed on any paper is said before the chooser asks
        // where to put it.
        const BoardSheet onA4 = layoutBoardSheet(rows, cols, cellMm, SheetPaper::A4);
        if (!onA4.refusal.empty()) {
            showMessage(QString::fromStdString(onA4.refusal));
            return;
        }

        const QString defaultName = fromBytes(defaultBoardFileName(rows, cols, cellMm));
        // The folder of the last board, with a name for this one.
        const QString startPath =
            m_lastBoardPath.isEmpty() ? defaultName : QFileInfo(m_lastBoardPath).dir().filePath(defaultName);
        const QStringList filters{QString::fromUtf8(kA4Filter), QString::fromUtf8(kLetterFilter)};
        QString chosenFilter;
        QString chosen = m_prompts->chooseSaveFile(QStringLiteral("Save Board"), startPath, filters, chosenFilter);
        if (chosen.isEmpty())
            return;
        if (QFileInfo(chosen).suffix().isEmpty())
            chosen += QStringLiteral(".pdf");
        m_lastBoardPath = chosen;

        const SheetPaper paper =
            chosenFilter == QString::fromUtf8(kLetterFilter) ? SheetPaper::Letter : SheetPaper::A4;
        const BoardSheet sheet = layoutBoardSheet(rows, cols, cellMm, paper);
        const std::string path = QFile::encodeName(chosen).toStdString();
        std::string reason;
        if (!writeBoardPdf(path, sheet, &reason)) {
            showMessage(fromBytes(describeBoardNotSaved(path, reason)));
            return;
        }
        showMessage(fromBytes(describeSavedBoard(path, sheet)));
    });
}
