/*
 * Words the reasons why a file cannot be shown, why a write failed and how a shown picture is
 * damaged. ProblemText picks by the kind of problem and returns short forms for the line, longest
 * first, with a full sentence for the tooltip. The damage texts serve two cases: a picture shown
 * in part, and, through ProblemText, one of which nothing can be shown. Nothing here reads the
 * file; the texts come from the arguments and the reader's limits alone.
 */
#include "ProblemText.h"

#include "PictureFormats.h"

#include <QFileInfo>
#include <QLocale>

#include <cerrno>

namespace {

// A path ending in a slash has no file name ("/tmp/" gives an empty one), so the whole path stands
// in and the quotes in the messages are not left empty.
QString Name(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

// Millions of pixels with one decimal: 24,000,000 gives "24.0".
QString Megapixels(qint64 pixels) {
    return QLocale(QLocale::Japanese).toString(double(pixels) / 1e6, 'f', 1);
}

} // namespace

LabelText ProblemText(const ReadProblem& problem, const QString& path) {
    const QString name = Name(path);
    using Kind = ReadProblem::Kind;
    switch (problem.kind) {
    case Kind::NotFound:
        return {{QStringLiteral("ファイルがありません"), QStringLiteral("ファイルなし")},
                QStringLiteral("「%1」というファイルはありません。\n%2").arg(name, path)};
    case Kind::BrokenLink:
        return {{QStringLiteral("リンク先がありません"), QStringLiteral("リンク切れ")},
                QStringLiteral("「%1」はリンクですが、その先にファイルがありません"
                               "（消えたか、リンクが輪になっています）。\n%2")
                    .arg(name, path)};
    case Kind::NotRegularFile:
        return {
            {QStringLiteral("ファイルではありません")},
            QStringLiteral("「%1」はフォルダーなどで、画像のファイルではありません。").arg(name)};
    case Kind::CannotOpen:
        return {{QStringLiteral("開けません")},
                QStringLiteral("「%1」を開けません（読み取りが許されていません）。").arg(name)};
    case Kind::OtherFormat:
        return {{QStringLiteral("%1 は読めません").arg(problem.format),
                 QStringLiteral("%1 不可").arg(problem.format)},
                QStringLiteral("「%1」は %2 の画像です。読める形式は %3 です。")
                    .arg(name, problem.format, ReadFormatNames().join(QStringLiteral("、")))};
    case Kind::NotAPicture:
        return {{QStringLiteral("画像ではありません"), QStringLiteral("画像でない")},
                QStringLiteral("「%1」は画像のファイルではありません（%2 のどれでもありません）。")
                    .arg(name, ReadFormatNames().join(QStringLiteral("、")))};
    case Kind::TooLarge:
        // Two limits share this kind, and a byte count above 0 tells that the file's size was
        // exceeded. Otherwise the picture's dimensions are reported, so whoever fills in the
        // problem must leave fileBytes at 0 for that case.
        if (problem.fileBytes > 0) {
            return {{QStringLiteral("大きすぎます")},
                    QStringLiteral("「%1」は %2 バイトあり、読めるファイルの大きさ（%3 バイト）を"
                                   "超えています。")
                        .arg(name, QLocale(QLocale::Japanese).toString(problem.fileBytes),
                             QLocale(QLocale::Japanese).toString(kMaxFileBytes))};
        }
        // The width is widened to 64 bits before multiplying, since the product of two ints can
        // overflow: 65,000 × 65,000 is 4,225,000,000, above the 32-bit maximum of 2,147,483,647.
        return {{QStringLiteral("大きすぎます（%1 × %2）")
                     .arg(problem.size.width())
                     .arg(problem.size.height()),
                 QStringLiteral("大きすぎます")},
                QStringLiteral("「%1」は %2 × %3 画素（%4 メガピクセル）で、読める大きさ"
                               "（%5 メガピクセルまで）を超えています。")
                    .arg(name)
                    .arg(problem.size.width())
                    .arg(problem.size.height())
                    .arg(Megapixels(qint64(problem.size.width()) * problem.size.height()),
                         Megapixels(MaxPicturePixels()))};
    // DamageToolTip returns a text for this very kind, so the sentence always ends with an
    // explanation, with the decoder's message when there is one.
    case Kind::Damaged:
        return {{QStringLiteral("破損していて読めません"), QStringLiteral("破損")},
                QStringLiteral("「%1」は壊れていて、表示できる部分がありません。%2")
                    .arg(name, DamageToolTip(problem))};
    // No problem gives a LabelText without forms and with an empty tooltip; a kind that has no
    // case above would end the same way.
    case Kind::None:
        break;
    }
    return {};
}

QString SystemErrorText(int error) {
    switch (error) {
    case ENOSPC:
        return QStringLiteral("ディスクがいっぱいです");
    case EDQUOT:
        return QStringLiteral("ディスクの使用量の上限に達しました");
    case EROFS:
        return QStringLiteral("読み取り専用のファイルシステムです");
    case EACCES:
    case EPERM:
        return QStringLiteral("書き込みが許されていません");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("保存先のフォルダーがありません");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    case EIO:
        return QStringLiteral("ディスクの読み書きに失敗しました");
    // The number is kept for errors without words of their own, so they can still be looked up: 22
    // gives "システムのエラー番号 22".
    default:
        return QStringLiteral("システムのエラー番号 %1").arg(error);
    }
}

LabelText OnePictureAtATimeText() {
    return {{QStringLiteral("画像は 1 つだけ指定してください"), QStringLiteral("画像は 1 つだけ")},
            QStringLiteral("ウィンドウに表示できる画像は 1 つです。画像を 1 つだけ指定して"
                           "起動するか、「画像ファイル」で選んでください。")};
}

// The empty string is what tells NotesOf that there is no damage to note, so every other kind must
// give one.
QString DamageNote(const ReadProblem& problem) {
    return problem.kind == ReadProblem::Kind::Damaged ? QStringLiteral("破損") : QString();
}

QString DamageToolTip(const ReadProblem& problem) {
    if (problem.kind != ReadProblem::Kind::Damaged) {
        return {};
    }
    return problem.message.isEmpty()
               ? QStringLiteral("（ファイルが壊れています）")
               : QStringLiteral("（ファイルが壊れています。デコーダーの報告: %1）")
                     .arg(problem.message);
}
