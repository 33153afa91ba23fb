/*
 * Turns a list of picture paths into JPEG files by one rule and shows each file's fate in a table
 * row. Paths gathers what was added, ListPictures turns it into Items, Results and Rows, which
 * share one index, and Start reads the fields, lists again and hands a copy of the items to a
 * background job. That job sends back functions that fill the rows, and Done closes the run with
 * its totals. A running job addresses rows by index, so the list must not be rebuilt while
 * Running() is true.
 */
#include "BatchWindow.h"

#include "CurveTargets.h"
#include "FiguresText.h"
#include "JapaneseFont.h"
#include "ProblemText.h"
#include "SettingsNames.h"
#include "WorkerPools.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

namespace {

// The table's columns from left to right. The header labels are given in this same order, and
// kColumns, being last, is the column count.
enum Column { kFile, kSource, kQuality, kBytes, kScore, kStatus, kColumns };

// An output's name beside its source, as the window starts with and when left empty.
const QString kDefaultPattern = QStringLiteral("{stem}-q{Q}.jpg");

// The rules, in the order of the rule box, with their names there.
struct RuleChoice {
    BatchRule::Kind kind;
    const char* name; // UTF-8
};
// Start turns the box's index straight into an index here, so the box must be filled from this
// array in its own order.
constexpr RuleChoice kRules[] = {
    {BatchRule::Kind::Quality, "品質"},
    {BatchRule::Kind::MaxBytes, "サイズ以下（KB、2M も可）"},
    {BatchRule::Kind::MinScore, "スコア以上"},
    {BatchRule::Kind::MinWorstTile, "最悪の所のスコア以上"},
    {BatchRule::Kind::MaxButteraugli, "Butteraugli 以下（1 前後から見える）"},
};

QString OutcomeText(const BatchResult& result) {
    using Outcome = BatchResult::Outcome;
    // Stopped leaves the switch for the text at the end, which is also what a value outside the
    // list would get.
    switch (result.outcome) {
    case Outcome::Written:
        return QStringLiteral("保存しました");
    case Outcome::Skipped:
        return QStringLiteral("元より小さくならないので書きません");
    case Outcome::Copied:
        return QStringLiteral("元より小さくならないので元をコピーしました");
    case Outcome::Unreadable:
        return ProblemText(result.problem, {}).forms.value(0);
    case Outcome::SameFile:
        return QStringLiteral("出力が元の画像と同じファイルです");
    case Outcome::NotCodable:
        return NotCodableText();
    case Outcome::Unreachable:
        return QStringLiteral("条件を満たす品質はありません");
    case Outcome::NotWritten:
        return QStringLiteral("書き込めませんでした（%1）")
            .arg(SystemErrorText(result.written.systemError));
    case Outcome::NameTaken:
        return QStringLiteral("同じ出力名の画像が先にあるので書きません");
    case Outcome::Exists:
        return QStringLiteral("同じ名前のファイルがあるので書きません（「同じ名前のファイルを置き換"
                              "える」で置き換えます）");
    case Outcome::OwnOutput:
        return QStringLiteral("この変換の名前の出力なので読みません");
    case Outcome::Stopped:
        break;
    }
    return QStringLiteral("中止しました");
}

// A file made from a damaged source says so after its outcome, as the main window's label.
QString StatusText(const BatchResult& result) {
    // The damage note is put in brackets after the outcome, so a damaged source never hides
    // whether its file was written.
    return result.FromDamagedSource() ? OutcomeText(result) + QStringLiteral("（元の画像は") +
                                            DamageNote(result.problem) + QStringLiteral("）")
                                      : OutcomeText(result);
}

} // namespace

BatchWindow::BatchWindow(QWidget* mainWindow, std::function<BatchRule()> settings)
    : QWidget(mainWindow, Qt::Window), Rule(new QComboBox(this)), Value(new QLineEdit(this)),
      Pattern(new QLineEdit(kDefaultPattern, this)), Folder(new QLineEdit(this)),
      Recursive(new QCheckBox(QStringLiteral("サブフォルダーも"), this)),
      SkipLarger(new QCheckBox(QStringLiteral("元より小さくならないときは書かない"), this)),
      CopySource(new QCheckBox(QStringLiteral("代わりに元をコピー"), this)),
      Replace(new QCheckBox(QStringLiteral("同じ名前のファイルを置き換える"), this)),
      Smallest(new QCheckBox(
          QStringLiteral("最小ファイル（色の間引き・ハフマン表・プログレッシブも画像ごとに選ぶ）"),
          this)),
      Rows(new QTableWidget(0, kColumns, this)), Progress(new QProgressBar(this)),
      Summary(new QLabel(this)), StartButton(new QPushButton(QStringLiteral("開始"), this)),
      CancelButton(new QPushButton(QStringLiteral("中止"), this)), Settings(std::move(settings)),
      Job(this, BatchPool()) {
    setObjectName("BatchWindow");
    setFont(WithJapaneseGlyphs(font())); // one face for its words and digits
    setWindowTitle(QStringLiteral("一括変換"));
    setAcceptDrops(true);
    for (const RuleChoice& choice : kRules) {
        // Adding in array order keeps box index and kRules index equal, which Start relies on.
        Rule->addItem(QString::fromUtf8(choice.name));
    }
    Value->setText(QStringLiteral("75"));
    Folder->setPlaceholderText(QStringLiteral("空なら元の画像と同じフォルダー"));
    Recursive->setChecked(true);
    SkipLarger->setChecked(true);
    Rows->setHorizontalHeaderLabels({QStringLiteral("ファイル"), QStringLiteral("元の品質"),
                                     QStringLiteral("品質"), QStringLiteral("サイズ"),
                                     QStringLiteral("スコア"), QStringLiteral("状態")});
    // Every column as wide as what it holds, the names taking the rest, cut in the middle.
    Rows->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all columns, which would otherwise set this one back to fitting its
    // contents.
    Rows->horizontalHeader()->setSectionResizeMode(kFile, QHeaderView::Stretch);
    Rows->setTextElideMode(Qt::ElideMiddle);
    Rows->setWordWrap(false);
    Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Rows->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The list's own menu and keys: the rows chosen taken out (Delete), or all of them.
    auto* remove = new QAction(QStringLiteral("選んだ行を外す"), Rows);
    remove->setShortcut(QKeySequence::Delete);
    // Delete acts only while the table or a child of it has the focus, so it still deletes text in
    // the value, name and folder fields.
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    auto* clear = new QAction(QStringLiteral("すべて外す"), Rows);
    Rows->addActions({remove, clear});
    // The context menu is made of the table's own actions, so the two added above need no menu
    // code.
    Rows->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(remove, &QAction::triggered, this, &BatchWindow::RemoveChosenRows);
    connect(clear, &QAction::triggered, this, &BatchWindow::ClearList);
    CancelButton->setEnabled(false);

    auto* addFiles = new QPushButton(QStringLiteral("ファイルを追加…"), this);
    auto* addFolder = new QPushButton(QStringLiteral("フォルダーを追加…"), this);
    auto* chooseFolder = new QPushButton(QStringLiteral("出力先…"), this);
    auto* layout = new QGridLayout(this);
    layout->addWidget(addFiles, 0, 0);
    layout->addWidget(addFolder, 0, 1);
    layout->addWidget(Recursive, 0, 2);
    layout->addWidget(Rule, 1, 0);
    layout->addWidget(Value, 1, 1);
    layout->addWidget(SkipLarger, 1, 2);
    layout->addWidget(CopySource, 2, 2);
    layout->addWidget(Replace, 2, 0, 1, 2);
    layout->addWidget(Smallest, 3, 0, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("名前"), this), 4, 0);
    layout->addWidget(Pattern, 4, 1, 1, 2);
    layout->addWidget(chooseFolder, 5, 0);
    layout->addWidget(Folder, 5, 1, 1, 2);
    layout->addWidget(Rows, 6, 0, 1, 3);
    layout->addWidget(Progress, 7, 0, 1, 3);
    layout->addWidget(Summary, 8, 0, 1, 3);
    ClearButton = new QPushButton(QStringLiteral("リストを空にする"), this);
    connect(ClearButton, &QPushButton::clicked, this, &BatchWindow::ClearList);
    layout->addWidget(ClearButton, 9, 0);
    layout->addWidget(StartButton, 9, 1);
    layout->addWidget(CancelButton, 9, 2);
    resize(720, 460);
    // Connected after the box got its first state, so building the window lists nothing. During a
    // run the change is left for the next Start, which lists again.
    connect(Recursive, &QCheckBox::toggled, this, [this] {
        if (!Running()) {
            ListPictures();
        }
    });

    connect(addFiles, &QPushButton::clicked, this, [this] {
        AddPaths(QFileDialog::getOpenFileNames(this, QStringLiteral("ファイルを追加")));
    });
    connect(addFolder, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, QStringLiteral("フォルダーを追加"));
        // A cancelled dialog gives an empty string, which must not become a path to search.
        if (!folder.isEmpty()) {
            AddPaths({folder});
        }
    });
    connect(chooseFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("出力先"));
        if (!folder.isEmpty()) {
            Folder->setText(folder);
        }
    });
    connect(StartButton, &QPushButton::clicked, this, &BatchWindow::Start);
    connect(CancelButton, &QPushButton::clicked, this, &BatchWindow::Cancel);
}

// Keeps the paths as given, files and folders alike, and drops exact repeats by comparing strings.
// During a run it only remembers them: rebuilding the table would move rows the job is still
// reporting to, and Start lists them later anyway.
void BatchWindow::AddPaths(const QStringList& paths) {
    for (const QString& path : paths) {
        if (!path.isEmpty() && !Paths.contains(path)) {
            Paths << path;
        }
    }
    if (Running()) {
        Summary->setText(QStringLiteral("%1 件を追加しました（次の開始から）").arg(Paths.size()));
        return;
    }
    ListPictures();
    Summary->setText(QStringLiteral("画像 %1 枚").arg(Items.size()));
}

void BatchWindow::RemoveChosenRows() {
    if (Running()) {
        return;
    }
    // What is remembered is the picture's source, not its row or added path: a picture may come
    // out of a folder in Paths, and would return at the next listing if only its row were removed.
    for (const QModelIndex& row : Rows->selectionModel()->selectedRows()) {
        if (size_t(row.row()) < Items.size()) {
            Excluded.insert(Items[size_t(row.row())].source);
        }
    }
    ListPictures();
}

// Forgets the exclusions along with the paths, so a picture once taken out by hand can be listed
// again after this.
void BatchWindow::ClearList() {
    if (Running()) {
        return;
    }
    Paths.clear();
    Excluded.clear();
    ListPictures();
    Summary->clear();
}

// Rebuilds Items, Results and the table together from the paths and the fields as they stand. Row
// n, Items[n] and Results[n] are one picture afterwards, so nothing may change one of the three
// alone. Callers must make sure that no batch is running.
void BatchWindow::ListPictures() {
    // What this batch's naming writes, in this run or an earlier one, is never read.
    const QString pattern = Pattern->text().trimmed();
    Items = FindBatchPictures(
        Paths, Recursive->isChecked(),
        [this](const QString& source, const QString& relative) {
            return OutputFor(source, relative);
        },
        OwnOutputs(pattern.isEmpty() ? kDefaultPattern : pattern, Folder->text().trimmed()));
    // Done before Results and the rows are sized, so that excluded pictures leave no gap in the
    // shared index.
    std::erase_if(Items, [this](const BatchItem& item) { return Excluded.contains(item.source); });
    // Fresh results wipe those of the run before. ShowProgress and Done take a row whose outcome
    // is Stopped as one without a result yet.
    Results.assign(Items.size(), {});
    Rows->setRowCount(int(Items.size()));
    for (int row = 0; row < int(Items.size()); ++row) {
        const BatchItem& item = Items[size_t(row)];
        // The name, and beside it the subfolder it lies in under the folder added.
        const QString folder = QFileInfo(item.relative).path();
        // The path part of a bare name is ".", so "a.png" is shown as it is, while "trip/a.png"
        // becomes "a.png · trip".
        const QString name = QFileInfo(item.source).fileName();
        Rows->setItem(row, kFile,
                      new QTableWidgetItem(folder == QStringLiteral(".")
                                               ? name
                                               : QStringLiteral("%1 · %2").arg(name, folder)));
        Rows->item(row, kFile)->setToolTip(item.source);
        for (int column = kSource; column < kColumns; ++column) {
            // Each cell needs an item now, since ShowResult and Done use what item() returns
            // without testing it for null.
            Rows->setItem(row, column, new QTableWidgetItem());
        }
        Rows->item(row, kStatus)->setText(QStringLiteral("待ち"));
    }
}

// Builds the output path but leaves "{Q}" in it, as the quality is not known yet. With the default
// pattern, "/p/a.png" gives "/p/a-q{Q}.jpg"; with the folder "/out" and the relative path
// "trip/a.png" it gives "/out/trip/a-q{Q}.jpg".
QString BatchWindow::OutputFor(const QString& source, const QString& relative) const {
    const QFileInfo file(source);
    QString name = Pattern->text().trimmed();
    if (name.isEmpty()) {
        name = kDefaultPattern;
    }
    // completeBaseName cuts at the last dot only, so "a.b.png" has the stem "a.b".
    name.replace(QStringLiteral("{stem}"), file.completeBaseName());
    if (Folder->text().trimmed().isEmpty()) {
        return file.dir().filePath(name);
    }
    // cleanPath removes the "." that a picture without a subfolder brings in as its relative
    // folder.
    return QDir::cleanPath(
        QDir(Folder->text().trimmed()).filePath(QDir(QFileInfo(relative).path()).filePath(name)));
}

// Checks the rule before touching anything, then lists the pictures, claims their outputs and
// starts the job. A refused value or an empty list is told in the summary, and the buttons stay as
// they were.
void BatchWindow::Start() {
    if (Running()) {
        return;
    }
    BatchRule rule = Settings ? Settings() : BatchRule{};
    // The callback supplies the encoder's side of the rule; kind and value come from this window.
    // A box with nothing chosen has index -1, which the clamp turns into the first rule.
    rule.kind = kRules[std::clamp(Rule->currentIndex(), 0, int(std::size(kRules)) - 1)].kind;
    bool ok = false;
    if (rule.kind == BatchRule::Kind::MaxBytes) {
        const std::optional<qint64> bytes = ParseByteSize(Value->text(), 1000);
        ok = bytes.has_value();
        // The 0 is only a filler for unreadable text: ok is false then, and the rule is refused
        // below.
        rule.value = double(bytes.value_or(0));
    } else {
        rule.value = Value->text().trimmed().toDouble(&ok);
        ok = ok && std::isfinite(rule.value) &&
             (rule.kind != BatchRule::Kind::Quality || (rule.value >= 0 && rule.value <= 100)) &&
             (rule.kind != BatchRule::Kind::MaxButteraugli || rule.value > 0);
    }
    if (!ok) {
        Summary->setText(
            QStringLiteral("規則の値を入れてください（品質は 0〜100、サイズは 200 や 2M）"));
        return;
    }
    rule.skipLarger = SkipLarger->isChecked();
    rule.copyWhenLarger = CopySource->isChecked();
    rule.replaceExisting = Replace->isChecked();
    rule.smallest = Smallest->isChecked();
    // Kept apart from the check box, which can be switched during the run, while the rows must
    // follow what the run was started with.
    RanSmallest = rule.smallest;
    ListPictures(); // the outputs as the fields say now
    if (Items.empty()) {
        Summary->setText(
            QStringLiteral("画像がありません（ファイルかフォルダーを追加するか、ここにドロップ）"));
        return;
    }
    DoneCount = 0;
    Progress->setRange(0, int(Items.size()));
    Progress->setValue(0);
    StartButton->setEnabled(false);
    ClearButton->setEnabled(false);
    CancelButton->setEnabled(true);
    Summary->setText(QStringLiteral("変換中…"));
    // Every output claimed before it is written: two pictures never write to one file.
    auto outputs = std::make_shared<BatchOutputs>();
    // Claimed here, over the whole list and before any thread starts, so the result does not
    // depend on which file is finished first. The claims are shared by pointer because the job
    // goes on using them after Start has returned.
    const std::vector<bool> taken = ClaimNamedOutputs(Items, *outputs);
    // The job works on copies of the items and the rule. Widgets are touched only inside the
    // functions handed to Send and SendLast, since Qt widgets may be used only from the GUI
    // thread.
    Job.Start([this, items = Items, rule, outputs, taken](const NewestJob::Run& run) {
        // One file a thread of the batch's pool, their curves and figures sharing the curve's.
        ParallelFor(
            int(items.size()),
            [&](int index) {
                // A target's qualities as they are measured, in the file's row.
                const auto tried = [this, &run, index](int done) {
                    run.Send([this, index, done] { ShowProgress(index, done); });
                };
                // A picture whose name was already claimed gets its result without being coded.
                const BatchResult result =
                    taken[size_t(index)] ? TakenOutput(items[size_t(index)])
                                         : CodeBatchItem(items[size_t(index)], rule, CurvePool(),
                                                         run.stop, tried, outputs.get());
                run.Send([this, index, result] { ShowResult(index, result); });
            },
            BatchPool());
        const bool stopped = run.stop.stop_requested();
        run.SendLast([this, stopped] { Done(stopped); });
    });
}

// Calls Done itself instead of waiting for the job's last message, so the buttons and the summary
// change at once. With nothing running it returns early, and no second Finished is emitted.
void BatchWindow::Cancel() {
    if (!Running()) {
        return;
    }
    Job.Stop();
    Done(true);
}

void BatchWindow::ShowProgress(int row, int done) {
    // A row that already has its result ignores progress, which would overwrite its final status.
    if (row >= 0 && row < Rows->rowCount() &&
        Results[size_t(row)].outcome == BatchResult::Outcome::Stopped) { // still working
        Rows->item(row, kStatus)
            ->setText(QStringLiteral("品質を試しています（%1 個目）").arg(done));
    }
}

void BatchWindow::ShowResult(int row, const BatchResult& result) {
    if (row < 0 || size_t(row) >= Results.size()) {
        return;
    }
    Results[size_t(row)] = result;
    // Failed and skipped files count too: the bar measures files dealt with, and reaches its end
    // when each row has a result.
    ++DoneCount;
    Progress->setValue(DoneCount);
    // Without a quality the quality and size cells stay empty, and only the status tells what
    // happened.
    if (result.quality >= 0) {
        // With the smallest file, the settings it was given beside its quality.
        const QString settings = SettingsShortName(result.settings);
        // After a run for the smallest file the cell reads like "82 · 標準", the second part
        // standing in when the settings have no short name; otherwise it is just "82".
        Rows->item(row, kQuality)
            ->setText(RanSmallest ? QStringLiteral("%1 · %2")
                                        .arg(result.quality)
                                        .arg(settings.isEmpty() ? QStringLiteral("標準") : settings)
                                  : QString::number(result.quality));
        if (RanSmallest) { // how the file was made, whole
            Rows->item(row, kQuality)->setToolTip(RecipeText(result.recipe));
        }
        Rows->item(row, kBytes)
            ->setText(
                QStringLiteral("%1 → %2").arg(SizeText(result.bytesIn), SizeText(result.bytesOut)));
    }
    if (result.score) {
        Rows->item(row, kScore)->setText(QString::number(*result.score, 'f', 1));
    }
    if (result.sourceQuality) {
        Rows->item(row, kSource)->setText(SourceQualityShort(*result.sourceQuality));
        Rows->item(row, kSource)->setToolTip(SourceQualityText(*result.sourceQuality));
    }
    Rows->item(row, kStatus)->setText(StatusText(result));
    Rows->item(row, kStatus)->setToolTip(result.output + DamageToolTip(result.problem));
}

// Ends a run, whether it finished or was cancelled: frees the buttons, marks the rows left over
// and adds up the results.
void BatchWindow::Done(bool stopped) {
    StartButton->setEnabled(true);
    ClearButton->setEnabled(true);
    CancelButton->setEnabled(false);
    if (stopped) { // the rows not done were not coded
        for (int row = 0; row < Rows->rowCount(); ++row) {
            if (size_t(row) >= Results.size() ||
                Results[size_t(row)].outcome == BatchResult::Outcome::Stopped) {
                Rows->item(row, kStatus)->setText(QStringLiteral("中止"));
            }
        }
    }
    qint64 before = 0, after = 0;
    int files = 0, failed = 0;
    // Only files that were written or copied enter the sizes, so skipped and failed ones do not
    // distort the saving. Stopped rows are not counted as failures, as the summary names the stop
    // separately.
    for (const BatchResult& result : Results) {
        if (result.outcome == BatchResult::Outcome::Written) {
            ++files;
            before += result.bytesIn;
            after += result.bytesOut;
        } else if (result.outcome == BatchResult::Outcome::Copied) {
            ++files;
            before += result.bytesIn;
            after += result.bytesOut;
        } else if (result.Failed() && result.outcome != BatchResult::Outcome::Stopped) {
            ++failed;
        }
    }
    QString text =
        QStringLiteral("%1 ファイル、%2 → %3").arg(files).arg(SizeText(before), SizeText(after));
    // The change against the sources: 1000 bytes turned into 600 give 100 * (600 - 1000) / 1000 =
    // -40 %. With no file made, before is 0 and there is nothing to divide by.
    if (before > 0) {
        text += QStringLiteral("（%1 %）").arg(qRound(100.0 * (after - before) / before));
    }
    if (failed > 0) {
        text += QStringLiteral("、失敗 %1").arg(failed);
    }
    if (stopped) {
        text += QStringLiteral("、中止しました");
    }
    Summary->setText(text);
    // Emitted last, so a listener finds the buttons and the summary in their final state.
    emit Finished();
}

void BatchWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted on entering, so dropEvent depends on this.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void BatchWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Links to something that is not a local file are passed over. Drops are taken during a
        // run too, as AddPaths then only stores them.
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    AddPaths(paths);
}

void BatchWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through close() so that closeEvent can still ask about a running batch.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Answers whether the window may go, cancelling a running batch if the user agrees. No is the
// default button, so a stray Enter keeps the batch. Should the batch end while the question is
// open, Cancel finds nothing running and the window simply closes.
bool BatchWindow::MayClose() {
    if (!Running()) {
        return true;
    }
    // A running batch is not hidden: it is stopped, or the window stays.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("一括変換"),
        QStringLiteral("変換中です。中止して閉じますか？（書き終えたファイルは残ります）"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return false;
    }
    Cancel();
    return true;
}

void BatchWindow::closeEvent(QCloseEvent* event) {
    if (!MayClose()) {
        // An ignored close event keeps the window open, and the batch goes on.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
