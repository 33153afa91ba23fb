#include "BatchCommand.h"

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "JpegFileWriter.h"
#include "PictureFiles.h"
#include "ProblemWords.h"
#include "QualityFigures.h"
#include "WorkerPools.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

#include <cmath>
#include <numeric>

namespace {

struct Job {
    QString source, output;
};

struct Row {
    Job job;
    int quality = -1;
    qint64 bytesIn = 0, bytesOut = 0;
    std::optional<double> score;
    QString status = QStringLiteral("ok");
    bool failed = false;
};

QString OutputFor(const Request& request, const QString& source, const QString& relative) {
    const QFileInfo file(source);
    if (request.outputDir.isEmpty()) {
        return file.dir().filePath(file.completeBaseName() + request.suffix +
                                   QStringLiteral(".jpg"));
    }
    const QFileInfo inside(relative); // where it lay under the folder given
    return QDir::cleanPath(QDir(request.outputDir)
                               .filePath(QDir(inside.path())
                                             .filePath(inside.completeBaseName() + request.suffix +
                                                       QStringLiteral(".jpg"))));
}

// The files given, and the pictures in the folders given (by their names' endings), each
// folder's in name order.
std::vector<Job> FindJobs(const Request& request) {
    static const QStringList kPictures{"*.png",  "*.jpg",  "*.jpeg", "*.bmp",  "*.gif", "*.tif",
                                       "*.tiff", "*.webp", "*.heic", "*.heif", "*.avif"};
    std::vector<Job> jobs;
    for (const QString& given : request.pictures) {
        if (!QFileInfo(given).isDir()) {
            jobs.push_back({given, OutputFor(request, given, QFileInfo(given).fileName())});
            continue;
        }
        QStringList found;
        QDirIterator files(given, kPictures, QDir::Files,
                           request.recursive ? QDirIterator::Subdirectories
                                             : QDirIterator::NoIteratorFlags);
        while (files.hasNext()) {
            found << files.next();
        }
        found.sort();
        for (const QString& path : found) {
            const QDir folder(QFileInfo(given).absoluteFilePath());
            jobs.push_back(
                {path, OutputFor(request, path,
                                 folder.relativeFilePath(QFileInfo(path).absoluteFilePath()))});
        }
    }
    return jobs;
}

bool SameFile(const QString& a, const QString& b) {
    const auto first = IdentifyFile(a), second = IdentifyFile(b);
    return first && second && first->device == second->device && first->inode == second->inode;
}

Row Process(const Request& request, const Job& job) {
    Row row{job, -1, QFileInfo(job.source).size(), 0, {}, QStringLiteral("ok"), false};
    const auto fail = [&row](const QString& why) {
        row.status = why;
        row.failed = true;
        return row;
    };
    if (SameFile(job.source, job.output) && !request.overwriteInput) {
        return fail(QStringLiteral("the output is the picture read (add --overwrite-input)"));
    }
    JpegMetadata source;
    ReadProblem problem;
    const QImage pixels = FlattenOntoWhite(LoadPicture(job.source, &source, &problem));
    if (pixels.isNull()) {
        return fail(InEnglish(problem));
    }
    const JpegMetadata metadata = MetadataToSave(source, request.keepMetadata);
    std::optional<QualityFigures> chosen;
    if (request.mode == Mode::Quality) {
        chosen =
            ComputeQualityFigures(pixels, request.quality, request.settings, metadata, {}, true);
    } else {
        std::vector<int> qualities(101);
        std::iota(qualities.begin(), qualities.end(), 0);
        const bool scores =
            request.mode == Mode::TargetScore || request.mode == Mode::TargetWorstTile;
        std::vector<QualityFigures> curve;
        for (const auto& point :
             ComputeCurve({pixels, request.settings, metadata, qualities, scores}, 1)) {
            if (!point) {
                return fail(QStringLiteral("cannot be coded as JPEG"));
            }
            curve.push_back(*point);
        }
        const std::optional<int> quality =
            request.mode == Mode::TargetSize ? HighestQualityWithin(curve, request.maxBytes)
            : request.mode == Mode::TargetSsim
                ? LowestQualityReaching(curve, request.minSsim)
                : LowestQualityReaching(curve, request.minScore,
                                        request.mode == Mode::TargetScore ? Measure::Score
                                                                          : Measure::WorstTile);
        if (!quality) {
            return fail(QStringLiteral("no quality meets the target"));
        }
        chosen = curve[size_t(*quality)];
        if (!chosen->score) {
            chosen = ComputeQualityFigures(pixels, *quality, request.settings, metadata, {}, true);
        }
    }
    if (!chosen) {
        return fail(QStringLiteral("cannot be coded as JPEG"));
    }
    row.quality = chosen->quality;
    row.bytesOut = chosen->bytes;
    row.score = chosen->score;
    if (request.skipLarger && row.bytesOut >= row.bytesIn) {
        row.status = QStringLiteral("skipped: not smaller than the source");
        return row;
    }
    QDir().mkpath(QFileInfo(job.output).absolutePath());
    const JpegWriteResult written =
        WriteJpegFile(job.output, pixels, row.quality, request.settings, metadata);
    if (!written.written) {
        return fail(InEnglish(written));
    }
    row.bytesOut = written.bytes;
    return row;
}

QByteArray CsvField(const QString& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) {
        return text.toUtf8();
    }
    return '"' + QString(text).replace('"', QStringLiteral("\"\"")).toUtf8() + '"';
}

void PrintRow(const Row& row, std::FILE* out) {
    const QByteArray score = row.score ? QByteArray::number(*row.score, 'f', 4) : QByteArray();
    const QByteArray quality = row.quality >= 0 ? QByteArray::number(row.quality) : QByteArray();
    const QByteArray bytesOut = row.quality >= 0 ? QByteArray::number(row.bytesOut) : QByteArray();
    std::fprintf(out, "%s,%s,%s,%lld,%s,%s,%s\n", CsvField(row.job.source).constData(),
                 CsvField(row.job.output).constData(), quality.constData(),
                 static_cast<long long>(row.bytesIn), bytesOut.constData(), score.constData(),
                 CsvField(row.status).constData());
}

} // namespace

int RunBatch(const Request& request, std::FILE* out, std::FILE* err) {
    const std::vector<Job> jobs = FindJobs(request);
    if (jobs.empty()) {
        std::fprintf(err, "jpeg-quality: no pictures found\n");
        return 1;
    }
    std::fputs("file,output,quality,bytes_in,bytes_out,ssimulacra2,status\n", out);
    std::fflush(out);
    std::vector<Row> rows(jobs.size());
    std::vector<bool> finished(jobs.size(), false);
    size_t nextToPrint = 0, done = 0;
    QMutex mutex;
    QThreadPool pool; // each file on one thread: many small files keep every core busy
    pool.setMaxThreadCount(request.jobs > 0 ? request.jobs : WorkerThreads());
    for (size_t i = 0; i < jobs.size(); ++i) {
        pool.start([&, i] {
            Row row = Process(request, jobs[i]);
            const QMutexLocker lock(&mutex);
            rows[i] = std::move(row);
            finished[i] = true;
            ++done;
            // The rows in the order the files were found, as soon as each is known.
            while (nextToPrint < jobs.size() && finished[nextToPrint]) {
                PrintRow(rows[nextToPrint++], out);
            }
            std::fflush(out);
            if (request.progress) {
                std::fprintf(err, "\rjpeg-quality: %zu/%zu files", done, jobs.size());
                std::fflush(err);
            }
        });
    }
    pool.waitForDone();
    if (request.progress) {
        std::fputs("\r\033[K", err);
    }
    for (const Row& row : rows) {
        if (row.failed) {
            return 1;
        }
    }
    return 0;
}
