#include "OpenPictureDialog.h"

#include "FileDialogList.h"
#include "PictureFiles.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>

namespace {
constexpr QSize kPreviewSize(200, 200);
} // namespace

TOpenPictureDialog::TOpenPictureDialog(QWidget* AOwner)
    : QFileDialog(AOwner),
      Run([](TOpenPictureDialog& dialog) { return dialog.exec() == QDialog::Accepted; }),
      Preview(new QLabel(this)) {
    // Qt's own dialog, so the preview pane can sit beside the file list; the list is wide
    // enough for the preview beside it.
    SetUpFileList(*this);
    setOption(QFileDialog::HideNameFilterDetails); // the filter shows its caption only
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile); // a typed name is accepted whether or not it exists

    Preview->setObjectName("Preview");
    Preview->setFixedSize(kPreviewSize);
    Preview->setAlignment(Qt::AlignCenter);
    Preview->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(Preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
    connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::ShowPreview);
}

QStringList TOpenPictureDialog::QtNameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split('|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            // File names are case-sensitive here, so "*.png" becomes "*.[pP][nN][gG]".
            QString anyCase;
            for (const QChar c : pattern) {
                anyCase += c.isLetter() ? QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper())
                                        : QString(c);
            }
            patterns << anyCase;
        }
        result << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return result;
}

bool TOpenPictureDialog::Execute() {
    setDirectory(InitialDir);
    setNameFilters(QtNameFilters(Filter));
    selectFile(QString());
    PreviewReader.Stop();
    Preview->clear();
    if (!Run(*this)) {
        return false;
    }
    FileName = selectedFiles().value(0);
    return true;
}

void TOpenPictureDialog::done(int result) {
    // A name typed and confirmed with Enter can leave the name completer's popup open;
    // it would linger over the main window after the dialog has gone.
    for (auto* completer : findChildren<QCompleter*>()) {
        completer->popup()->hide();
    }
    QFileDialog::done(result);
}

void TOpenPictureDialog::ShowPreview(const QString& path) {
    Preview->clear();
    if (!QFileInfo(path).isFile()) {
        PreviewReader.Stop();
        return;
    }
    // Read on a worker, through the same bounded decoders as the panel: a large or hostile
    // file never stalls the dialog, and only the newest selection is shown.
    PreviewReader.Start<QImage>(
        [path](std::stop_token) {
            const QImage picture = FlattenOntoWhite(LoadPicture(path));
            return picture.isNull() ? QImage()
                                    : picture.scaled(kPreviewSize, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation);
        },
        [this](QImage picture) {
            if (!picture.isNull()) {
                Preview->setPixmap(QPixmap::fromImage(picture));
            }
        });
}
