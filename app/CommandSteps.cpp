/*
 * Reads one picture and shows how far a search has come. Load turns a failed read into an error
 * line and an empty optional, and a damaged but readable picture into a warning and a result.
 * Progress redraws one line from Done and erases it when destroyed, so each call of Done must have
 * returned by then.
 */
#include "CommandSteps.h"

#include "FileNames.h"
#include "PictureFiles.h"
#include "Printed.h"
#include "ProblemWords.h"

std::optional<LoadedPicture> Load(const QString& path, const Request& request, std::FILE* err) {
    JpegMetadata source;
    ReadProblem problem;
    QImage pixels = FlattenOntoWhite(LoadPicture(path, &source, &problem));
    if (pixels.isNull()) {
        // A folder given to a rule: the batch form codes the pictures in it.
        const bool folder = problem.kind == ReadProblem::Kind::NotRegularFile &&
                            KindOfFile(path).value_or(FileKind{}).folder &&
                            request.mode != Mode::Curve && request.mode != Mode::Compare &&
                            request.mode != Mode::Lossless;
        std::fprintf(err, "jpeg-quality: %s: %s%s\n", Printed(path).constData(),
                     Printed(InEnglish(problem)).constData(),
                     folder ? "; --output-dir DIR or --suffix S codes the pictures in it" : "");
        return std::nullopt;
    }
    // The pixels exist here, so damage costs a warning at most; `quiet` drops this line but not
    // the error above.
    if (problem.kind == ReadProblem::Kind::Damaged && !request.quiet) {
        std::fprintf(err, "jpeg-quality: %s: %s\n", Printed(path).constData(),
                     Printed(DamageWarning(problem)).constData());
    }
    return LoadedPicture{std::move(pixels), MetadataToSave(source, request.keepMetadata)};
}

Progress::Progress(std::FILE* err, bool shown, const QString& path, int total)
    : err_(err), shown_(shown), path_(Printed(path)), total_(total) {}

Progress::~Progress() {
    // Without a call of Done there is no line to erase, and the stream is left untouched.
    if (shown_ && started_) {
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
    }
}

void Progress::Done(int points) {
    if (!shown_) {
        return;
    }
    // Calls from several threads take turns, so one count's text and flush do not mix with
    // another's.
    const QMutexLocker lock(&mutex_);
    started_ = true;
    if (total_ > 0) {
        std::fprintf(err_, "\rjpeg-quality: %s: %d/%d qualities", path_.constData(), points,
                     total_);
    } else {
        std::fprintf(err_, "\rjpeg-quality: %s: %d qualities measured", path_.constData(), points);
    }
    std::fflush(err_);
}
