#pragma once

#include "ImageService.h"
#include "JpegFileWriter.h"
#include "JpegSettings.h"

#include <QFutureWatcher>
#include <QObject>

#include <functional>

class QWidget;

// Save: asks where (Qt's own save dialog, proposing `<stem>-q<Q>.jpg` beside the picture),
// confirms before replacing a file (above all the picture being shown), and writes the file
// on a worker thread, so the window goes on answering; a failure is said in a message box.
class JpegSaving : public QObject {
    Q_OBJECT
public:
    explicit JpegSaving(QWidget* window);

    void Save(const PictureFile& shown, int quality, const JpegSettings& settings,
              bool keepMetadata);
    bool Busy() const { return Writer->isRunning(); }

    // The user's part, replaceable by tests: the chosen path (empty: cancelled) from the
    // dialog with its proposed name; a yes or no to a question; the message of a failure.
    std::function<QString(const QString& proposed)> AskPath;
    std::function<bool(const QString& question)> Confirm;
    std::function<void(const QString& message)> Tell;

signals:
    void Saved(const QString& path, qint64 bytes);
    void Failed(const QString& path, const QString& why);

private:
    void Finish();

    QWidget* Window;
    QString Target;
    QFutureWatcher<JpegWriteResult>* Writer;
};

// The name Save proposes: `<stem>-q<Q>.jpg` in the picture's folder.
QString ProposedJpegName(const QString& picturePath, int quality);
