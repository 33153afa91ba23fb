/*
 * Puts failures to read and write into short English phrases that finish a line naming the file.
 * The two InEnglish overloads choose by the kind of problem, and the one for writing hands a
 * picture that is too large to the one for reading, so both say it alike. The phrases come without
 * a line end, and a result with no problem gives a null string.
 */
#include "ProblemWords.h"

#include "JpegLimits.h"
#include "PictureFormats.h"

#include <cerrno>
#include <cstring>

namespace {
// Millions of pixels with one decimal: 12,345,678 gives "12.3".
QString Megapixels(qint64 pixels) {
    return QString::number(double(pixels) / 1e6, 'f', 1);
}
// Brings its own leading space, and is empty for an empty message, so that no bare brackets show.
QString Told(const QString& message) {
    return message.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(message);
}
// The formats read, as a list in words: "PNG, JPEG, ... and AVIF".
QString FormatList(const QString& lastJoin) {
    QStringList names = ReadFormatNames();
    // Taken off the list to stand after the joining word, so the list must not be empty. PNG, JPEG
    // and AVIF with "or" give "PNG, JPEG or AVIF".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + ' ' + lastJoin + ' ' + last;
}
} // namespace

QString InEnglish(const ReadProblem& problem) {
    using Kind = ReadProblem::Kind;
    switch (problem.kind) {
    case Kind::NotFound:
        return QStringLiteral("no such file");
    case Kind::BrokenLink:
        return QStringLiteral("a link to no file (its target is missing, or links loop)");
    case Kind::NotRegularFile:
        return QStringLiteral("not a regular file (a folder, device or pipe)");
    case Kind::CannotOpen:
        return QStringLiteral("cannot be opened (permission denied)");
    case Kind::OtherFormat:
        // Both texts go in with one call, so a percent sign in the first is not taken for a place
        // to fill.
        return QStringLiteral("a %1 picture, which is not read here (%2 are)")
            .arg(problem.format, FormatList(QStringLiteral("and")));
    case Kind::NotAPicture:
        return QStringLiteral("not a picture (none of %1)").arg(FormatList(QStringLiteral("or")));
    case Kind::TooLarge:
        // A file size above 0 means that the bytes were over the limit; otherwise the pixels were.
        if (problem.fileBytes > 0) {
            return QStringLiteral("too large: %1 bytes, the limit is %2 bytes")
                .arg(problem.fileBytes)
                .arg(kMaxFileBytes);
        }
        // The width is widened before multiplying: 65,500 x 65,500 is 4,290,250,000, more than a
        // 32-bit int holds.
        return QStringLiteral("too large: %1 x %2 pixels (%3 MP), the limit is %4 MP")
            .arg(problem.size.width())
            .arg(problem.size.height())
            .arg(Megapixels(qint64(problem.size.width()) * problem.size.height()),
                 Megapixels(MaxPicturePixels()));
    case Kind::Damaged:
        return QStringLiteral("damaged, nothing could be read%1").arg(Told(problem.message));
    case Kind::None:
        break;
    }
    return {};
}

QString DamageWarning(const ReadProblem& problem) {
    return QStringLiteral("warning: damaged%1; using what could be read")
        .arg(Told(problem.message));
}

QString NotCodableWords() {
    return QStringLiteral("cannot be coded as JPEG (%1 pixels wide and high at most)")
        .arg(kJpegMaxDimension);
}

QString SystemErrorWords(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("the disk is full");
    case EDQUOT:
        return QStringLiteral("the disk quota is used up");
    case EROFS:
        return QStringLiteral("the file system is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    default:
        // strerror gives its text in the locale's encoding.
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString InEnglish(const JpegWriteResult& result) {
    switch (result.problem) {
    case JpegWriteResult::Problem::IsFolder:
        return QStringLiteral("is a folder");
    case JpegWriteResult::Problem::CannotCode:
        return NotCodableWords();
    case JpegWriteResult::Problem::TooLarge:
        return InEnglish(ReadProblem::TooLarge(result.size));
    case JpegWriteResult::Problem::NotRecoded:
        return QStringLiteral("not a JPEG the library reads");
    case JpegWriteResult::Problem::CannotWrite:
        return QStringLiteral("cannot be written (%1)").arg(SystemErrorWords(result.systemError));
    case JpegWriteResult::Problem::None:
        break;
    }
    return {};
}
