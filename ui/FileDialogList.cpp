/*
 * Gives Qt's own file dialog the window's wording for sizes and dates. SetUpFileList installs the
 * proxy between the file system model and the views, and the proxy rewrites the display text of
 * two columns, passing everything else through.
 */
#include "FileDialogList.h"

#include "FiguresText.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

namespace {
// The columns of Qt's file system model.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;
} // namespace

QVariant FileSizesAndDates::data(const QModelIndex& index, int role) const {
    // With a source model of another type the cast gives null and the data passes through
    // unchanged.
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files && role == Qt::DisplayRole &&
        (index.column() == kSizeColumn || index.column() == kDateColumn)) {
        const QModelIndex source = mapToSource(index);
        if (index.column() == kSizeColumn) {
            return files->isDir(source) ? QString() : SizeText(files->size(source));
        }
        return QLocale(QLocale::Japanese)
            .toString(files->lastModified(source), QStringLiteral("yyyy/MM/dd H:mm"));
    }
    return QIdentityProxyModel::data(index, role);
}

void SetUpFileList(QFileDialog& dialog) {
    // This has to come first: Qt ignores a proxy model on a native dialog, and the tree view
    // sought below exists only among Qt's own widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new FileSizesAndDates(&dialog));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setSizeGripEnabled(true);
    dialog.resize(820, 480);
    // Found by the object name Qt gives it; if there is none, the columns keep their usual widths.
    if (auto* tree = dialog.findChild<QTreeView*>("treeView")) {
        tree->header()->setStretchLastSection(false);
        tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < tree->header()->count(); ++column) {
            tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
}
