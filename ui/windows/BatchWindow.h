#pragma once

#include "BatchCoding.h"
#include "NewestJob.h"

#include <QSet>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

// "一括変換": files and folders (added or dropped) coded by one rule, written beside each
// source by a name pattern or into a chosen folder keeping the structure, a row per file,
// progress, cancel (nothing half-written is left: files are written atomically) and a
// summary. The main window keeps working meanwhile: the files are coded on the curve's pool.
class BatchWindow : public QWidget {
    Q_OBJECT
public:
    // `settings` gives the encoder settings and the metadata choice when a batch starts.
    BatchWindow(QWidget* mainWindow, std::function<BatchRule()> settings);

    void AddPaths(const QStringList& paths);
    void Start();
    void Cancel();
    bool Running() const { return Job.Running(); }

    QComboBox* Rule;
    QLineEdit* Value;
    QLineEdit* Pattern; // beside each source: "{stem}" and "{Q}" replaced
    QLineEdit* Folder;  // when not empty: the outputs go there, the structure kept
    QCheckBox* Recursive;
    QCheckBox* SkipLarger;
    QCheckBox* CopySource; // with SkipLarger: the source copied there instead
    QCheckBox* Replace;    // outputs may replace files that were there before the run
    QCheckBox* Smallest;   // each file's settings chosen for the smallest file of the rule's look
    QTableWidget* Rows;
    QProgressBar* Progress;
    QLabel* Summary;
    QPushButton* StartButton;
    QPushButton* ClearButton; // the list emptied
    QPushButton* CancelButton;

signals:
    void Finished();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override; // Esc closes
    void closeEvent(QCloseEvent* event) override;  // while running: asks whether to stop

private:
    void ListPictures(); // the pictures of the paths added, a row each, waiting
    void RemoveChosenRows();
    void ClearList();
    bool MayClose();
    void ShowProgress(int row, int done);
    void ShowResult(int row, const BatchResult& result);
    void Done(bool stopped);
    QString OutputFor(const QString& source, const QString& relative) const;

    std::function<BatchRule()> Settings;
    QStringList Paths;
    QSet<QString> Excluded; // pictures taken out of the list by hand
    std::vector<BatchItem> Items;
    std::vector<BatchResult> Results;
    bool RanSmallest = false; // the run's rows say the settings each file was given
    int DoneCount = 0;
    NewestJob Job;
};
