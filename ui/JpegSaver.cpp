/*
 * Saves the shown picture as a JPEG in one of three ways: encoded from its pixels, from bytes
 * already made, or recoded from the source file. Each entry point checks that it can run, gets a
 * confirmed path from AskTarget and hands Write a closure that does the work on a worker. Finish
 * then reports the outcome for Target, which stays valid because a new save is refused while one
 * runs. Dialogs go through AskPath, Confirm and Tell, which the constructor fills with the real
 * ones.
 */
#include "JpegSaver.h"

#include "FiguresText.h"
#include "FileDialogList.h"
#include "ProblemText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

void SetUpReplaceQuestion(QMessageBox& box, const QString& question) {
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("JPEG で保存"));
    box.setText(question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter keeps the file: replacing one takes a deliberate はい.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
}

// Only the last suffix is dropped: "/pics/a.b.png" at quality 80 gives "/pics/a.b-q80.jpg".
QString ProposedJpegName(const QString& picturePath, int quality) {
    const QFileInfo picture(picturePath);
    return picture.dir().filePath(
        QStringLiteral("%1-q%2.jpg").arg(picture.completeBaseName()).arg(quality));
}

JpegSaver::JpegSaver(QWidget* window) : QObject(window), Window(window) {
    AskPath = [this](const QString& proposed) {
        QFileDialog dialog(Window, QStringLiteral("JPEG で保存"));
        SetUpFileList(dialog);                               // like the picture dialog
        dialog.setOption(QFileDialog::DontConfirmOverwrite); // asked below, with more to say
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("JPEG (*.jpg *.jpeg)"));
        dialog.setDefaultSuffix(QStringLiteral("jpg"));
        dialog.setDirectory(QFileInfo(proposed).absolutePath());
        dialog.selectFile(QFileInfo(proposed).fileName());
        // Cancelling gives an empty path, which AskTarget takes as the end of the save.
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    Confirm = [this](const QString& question) {
        QMessageBox box(Window);
        SetUpReplaceQuestion(box, question);
        return box.exec() == QMessageBox::Yes;
    };
    Tell = [this](const QString& message) {
        QMessageBox::warning(Window, QStringLiteral("JPEG で保存"), message);
    };
}

// Needs shown.identity to be set, which the three callers check beforehand. Returns an empty path
// when the user cancels.
QString JpegSaver::AskTarget(const PictureFile& shown, const QString& proposed) {
    // In the folder of the last save, if there was one.
    QString path = proposed;
    if (!LastFolder.isEmpty()) {
        // Only the folder changes: "/a/x-q80.jpg" with a last folder of "/b" becomes
        // "/b/x-q80.jpg".
        path = QDir(LastFolder).filePath(QFileInfo(path).fileName());
    }
    // いいえ to replacing a file goes back to the dialog, at the name chosen.
    for (;;) {
        path = AskPath(path);
        if (path.isEmpty()) {
            return {};
        }
        const QFileInfo target(path);
        // A folder of that name is returned without a question, since there is no file to replace;
        // Finish has a message for that case.
        if (!target.exists() || target.isDir()) {
            return path;
        }
        // Canonical paths resolve links and "..", so the shown file is recognised by whatever
        // route it was chosen. If it has been deleted its canonical path is empty and cannot match
        // an existing target.
        const bool isShown =
            target.canonicalFilePath() == QFileInfo(shown.identity->path).canonicalFilePath();
        const QString question =
            isShown
                ? QStringLiteral("%1 は表示中の元の画像です。\n"
                                 "JPEG で置き換えると、元の画像は失われます。置き換えますか？")
                      .arg(target.fileName())
                : QStringLiteral("%1 はすでにあります。置き換えますか？").arg(target.fileName());
        if (Confirm(question)) {
            return path;
        }
    }
}

void JpegSaver::Save(const PictureFile& shown, int quality, const JpegSettings& settings,
                     bool keepMetadata) {
    if (Busy() || shown.pixels.isNull() || !shown.identity) {
        return;
    }
    const QString path = AskTarget(shown, ProposedJpegName(shown.identity->path, quality));
    if (!path.isEmpty()) {
        // The closure holds its own copies, so the worker does not depend on shown staying alive.
        // The image copy shares its pixels, and the metadata is picked here, before the worker
        // starts.
        Write(path, [path, picture = shown.pixels, quality, settings,
                     metadata = MetadataToSave(shown.metadata, keepMetadata)] {
            return WriteJpegFile(path, picture, quality, settings, metadata);
        });
    }
}

// The quality serves only to propose a name; the bytes are written as given.
void JpegSaver::SaveFile(const PictureFile& shown, int quality, const QByteArray& bytes) {
    if (Busy() || bytes.isEmpty() || !shown.identity) {
        return;
    }
    const QString path = AskTarget(shown, ProposedJpegName(shown.identity->path, quality));
    if (!path.isEmpty()) {
        Write(path, [path, bytes] { return WriteFileAtomically(path, bytes); });
    }
}

void JpegSaver::SaveLossless(const PictureFile& shown, bool progressive, bool keepMetadata) {
    if (Busy() || !shown.jpegQuality || !shown.identity) {
        return;
    }
    const QFileInfo source(shown.identity->path);
    const QString path = AskTarget(
        shown, source.dir().filePath(source.completeBaseName() + QStringLiteral("-lossless.jpg")));
    if (!path.isEmpty()) {
        // Takes the source's path rather than its pixels, because recoding without loss starts
        // from the JPEG file itself. That file may vanish before the worker reads it, which Finish
        // reports as NotRecoded.
        Write(path, [path, from = shown.identity->path, progressive, keepMetadata] {
            return WriteLosslessRecoding(path, from, {progressive, keepMetadata, 0});
        });
    }
}

void JpegSaver::Write(const QString& path, std::function<JpegWriteResult()> write) {
    Target = path;
    // Remembered when the write starts, so a save that fails also moves the next proposal to this
    // folder.
    LastFolder = QFileInfo(path).absolutePath();
    // Override cursors stack, so this call needs exactly one restore, made in Finish.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    Writer.Start<JpegWriteResult>([write = std::move(write)](std::stop_token) { return write(); },
                                  [this](JpegWriteResult result) { Finish(result); });
}

void JpegSaver::Finish(const JpegWriteResult& result) {
    // Restored before anything else, so the message box of a failure does not appear under a busy
    // cursor.
    QApplication::restoreOverrideCursor();
    if (result.written) {
        emit Saved(Target, result.bytes);
        return;
    }
    QString why;
    switch (result.problem) {
    case JpegWriteResult::Problem::IsFolder:
        why = QStringLiteral("同じ名前のフォルダーがあります。");
        break;
    case JpegWriteResult::Problem::CannotCode:
        why = QStringLiteral("この画像は %1。").arg(NotCodableText());
        break;
    case JpegWriteResult::Problem::TooLarge:
        why = ProblemText(ReadProblem::TooLarge(result.size), {}).toolTip;
        break;
    case JpegWriteResult::Problem::NotRecoded:
        why = QStringLiteral("元の JPEG ファイルが読めません（消されたか、変わりました）。");
        break;
    // The remaining problems are explained by the system error that came with the result.
    default:
        why =
            QStringLiteral("書き込めませんでした（%1）。").arg(SystemErrorText(result.systemError));
        break;
    }
    Tell(QStringLiteral("%1 に保存できませんでした。\n%2").arg(Target, why));
    // Tell's message box is modal, so with it Failed is emitted only after the user has closed the
    // message.
    emit Failed(Target, why);
}
