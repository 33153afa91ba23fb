#pragma once

#include "NewestJob.h"
#include "WorkerPools.h"

#include <QFileDialog>

#include <functional>
#include <utility>

class QLabel;

// The open-file dialog with a preview pane. Its settings are written like the classic
// picture dialog's: `Filter` as "caption|*.a;*.b", `InitialDir`, and `FileName` after
// `Execute`.
class TOpenPictureDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPictureDialog(QWidget* AOwner);

    QString InitialDir;
    QString Filter;
    QString FileName;

    // Runs the dialog; true when the user chose a file. Tests may replace `Run` with a
    // function that plays the user's part.
    bool Execute();
    std::function<bool(TOpenPictureDialog&)> Run;

    // "caption|*.png;*.jpg" pairs as Qt name filters, matching any letter case.
    static QStringList QtNameFilters(const QString& filter);

protected:
    void done(int result) override;

private:
    void ShowPreview(const QString& path);

    QLabel* Preview;
    NewestJob PreviewReader{this, GeneralPool()}; // the newest selection's preview
};
