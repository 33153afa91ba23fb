#pragma once

#include <QIdentityProxyModel>

class QFileDialog;

// The file list of Qt's own file dialog as the window speaks: sizes as Label2 gives them
// ("41.2 KB", "2.35 MB") and dates in Japanese order ("2026/12/25 7:05").
class FileSizesAndDates : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

// Sets up `dialog` (Qt's own, not the desktop's) with that list, its columns sized to their
// contents and the dialog wide enough for them.
void SetUpFileList(QFileDialog& dialog);
