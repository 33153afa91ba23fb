#pragma once

#include "JpegFileWriter.h"
#include "JpegQualityEstimate.h"
#include "JpegSettings.h"
#include "LevelsFile.h"
#include "QualityRule.h"
#include "ReadProblem.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

// Many pictures coded by one rule, as the batch window and the command line's batch form do
// it: each file read, its quality chosen by the rule, and the JPEG written atomically.

struct BatchRule : QualityRule {
    bool keepMetadata = false;
    bool skipLarger = true;       // write nothing where the JPEG would not be smaller
    bool copyWhenLarger = false;  // with skipLarger: copy the source there instead
    bool overwriteInput = false;  // an output may be the picture read
    bool replaceExisting = false; // an output may replace a file that was there before the run
    bool withButteraugli = false; // the file's Butteraugli figures too (slow)
    bool smallest = false;        // the smallest standard file for the rule's look (SmallestFile.h)
};

struct BatchItem {
    QString source;
    QString output;         // "{Q}" in it becomes the quality chosen
    QString relative;       // its path inside the folder it was found in; a file given: its name
    bool ownOutput = false; // a file this batch's naming makes: left out, never read
};

struct BatchResult {
    enum class Outcome {
        Written,
        Skipped,     // not smaller than the source
        Copied,      // not smaller: the source copied to the output instead
        Unreadable,  // `problem` says why
        SameFile,    // the output is the picture read
        NotCodable,  // too large for JPEG
        Unreachable, // no quality meets the rule
        NotWritten,  // `written` says why
        NameTaken,   // another picture of the batch has this output: nothing written
        Exists,      // a file the run did not make has this output's name: left alone
        OwnOutput,   // a file of this batch's naming (this run's or an earlier one's): left out
        Stopped
    } outcome = Outcome::Stopped;
    QString output; // the file written (or that would have been), "{Q}" replaced once known
    int quality = -1;
    qint64 bytesIn = 0, bytesOut = 0;
    std::optional<double> score;
    std::optional<double> butteraugliMax, butteraugliNorm3; // with BatchRule::withButteraugli
    std::optional<QualityEstimate> sourceQuality;           // a JPEG source's
    JpegSettings settings; // the file's: the rule's, or with `smallest` those chosen
    FileRecipe recipe;     // with `smallest`, how the file was made
    ReadProblem problem;
    JpegWriteResult written;
    // The source gave a picture, damaged: whatever came of it, the row says so.
    bool FromDamagedSource() const {
        return problem.kind == ReadProblem::Kind::Damaged && outcome != Outcome::Unreadable;
    }
    bool Failed() const {
        return outcome != Outcome::Written && outcome != Outcome::Skipped &&
               outcome != Outcome::Copied && outcome != Outcome::OwnOutput;
    }
};

// The pictures among `given`: files as they are, and the files of folders (in their
// subfolders too with `recursive`) whose names end as a picture's, each folder's in name order.
// `output(source, relative)` names each one's output from its path and, for a folder's, its
// path inside that folder (a file's own name otherwise).
std::vector<BatchItem> FindBatchPictures(
    const QStringList& given, bool recursive,
    const std::function<QString(const QString& source, const QString& relative)>& output,
    const std::function<bool(const QString& path)>& ownOutput = {});

// Whether a file is one a batch would write, by `pattern` beside its sources ("{stem}" and
// "{Q}" filled in: "photo-q75.jpg" for "{stem}-q{Q}.jpg"), or anywhere under `outputDir`, so
// that a run never reads what it or an earlier run wrote. A pattern that only ends as every
// JPEG does ("{stem}.jpg") marks nothing beside the sources.
std::function<bool(const QString& path)> OwnOutputs(const QString& pattern,
                                                    const QString& outputDir);

// The outputs a batch has claimed, one picture each, so that no two write to one file. Safe to
// share between the batch's threads.
class BatchOutputs {
public:
    // Claims `output` (as a file, whatever the path's spelling); false when it is already taken.
    bool Claim(const QString& output);

private:
    QMutex mutex_;
    QSet<QString> claimed_;
};

// Claims, in the order given, the outputs already named in full (no "{Q}" left to fill): the
// items whose output an earlier item took are marked true.
std::vector<bool> ClaimNamedOutputs(const std::vector<BatchItem>& items, BatchOutputs& outputs);
// The row of an item whose output an earlier one took: nothing read or written.
BatchResult TakenOutput(const BatchItem& item);

// One file coded by `rule` on the calling thread, its quality chosen on `pool` (never this
// thread's own); `progress(done)`, when given, is told of each quality a target has measured.
// An output whose "{Q}" is filled in only then is claimed in `outputs`, when given, before it
// is written. Stops early, writing nothing, once `stop` is requested.
BatchResult CodeBatchItem(const BatchItem& item, const BatchRule& rule, QThreadPool& pool,
                          std::stop_token stop = {},
                          const std::function<void(int done)>& progress = {},
                          BatchOutputs* outputs = nullptr);
