#pragma once

#include <QString>
#include <QStringList>

// What ending the program now would throw away.
struct UnsavedWork {
    // The list texts of pictures captured from the camera and not yet written
    // by Save Images (only those whose lines are still in the list).
    QStringList capturedPictures;
    // The same for frames taken from a video file.
    QStringList videoFrames;
    // The method's title ("Zhang", "FOV", "Rational", "Fisheye") when the
    // calibration in the result box has not been written by Save Calibration
    // since it was computed; empty otherwise.
    QString calibration;

    bool empty() const { return capturedPictures.isEmpty() && videoFrames.isEmpty() && calibration.isEmpty(); }
};

// The question asked before the work is lost, naming every piece of it; empty
// when nothing would be lost. lead is what the question asks first.
QString unsavedWorkQuestion(const UnsavedWork& work, const QString& lead = QStringLiteral("Quit and lose this work?"));
