#pragma once

#include "JpegFileWriter.h"
#include "JpegSettings.h"
#include "PictureFiles.h"
#include "WorkerPools.h"

#include "NewestJob.h"

#include <QObject>

#include <functional>

class QMessageBox;
class QWidget;

// Save: asks where (Qt's own save dialog, proposing `<stem>-q<Q>.jpg` beside the picture),
// confirms before replacing a file (above all the picture being shown; no goes back to the
// dialog), and writes the file on a worker thread, so the window goes on answering; a failure
// is said in a message box.
class JpegSaver : public QObject {
    Q_OBJECT
public:
    explicit JpegSaver(QWidget* window);

    void Save(const PictureFile& shown, int quality, const JpegSettings& settings,
              bool keepMetadata);
    // A file made already (the smallest file for `quality`): its bytes as they are.
    void SaveFile(const PictureFile& shown, int quality, const QByteArray& bytes);
    // "JPEG のまま最適化": a JPEG source recoded without loss (`<stem>-lossless.jpg` proposed).
    void SaveLossless(const PictureFile& shown, bool progressive, bool keepMetadata);
    bool Busy() const { return Writer.Running(); }

    // The user's part, replaceable by tests: the chosen path (empty: cancelled) from the
    // dialog with its proposed name; a yes or no to a question; the message of a failure.
    std::function<QString(const QString& proposed)> AskPath;
    std::function<bool(const QString& question)> Confirm;
    std::function<void(const QString& message)> Tell;

signals:
    void Saved(const QString& path, qint64 bytes);
    void Failed(const QString& path, const QString& why);

private:
    // The path chosen in the dialog, from `proposed`, confirmed where it replaces a file.
    QString AskTarget(const PictureFile& shown, const QString& proposed);
    // Writes `path` on the worker with `write`, then says how it went.
    void Write(const QString& path, std::function<JpegWriteResult()> write);
    void Finish(const JpegWriteResult& result);

    QWidget* Window;
    QString Target;
    QString LastFolder;                    // where the last save went; the next one starts there
    NewestJob Writer{this, GeneralPool()}; // one save at a time: Save is refused while one runs
};

// The name Save proposes: `<stem>-q<Q>.jpg` in the picture's folder.
QString ProposedJpegName(const QString& picturePath, int quality);

// The question before a file is replaced: はい or いいえ, and いいえ what Enter and Esc answer.
void SetUpReplaceQuestion(QMessageBox& box, const QString& question);
