#pragma once

#include "CurveTargets.h"
#include "CurveTasks.h"
#include "JpegQualityEstimate.h"
#include "NewestJob.h"

#include <QWidget>

#include <map>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

// The name of a measure, as the window says it; its target's button; a value to give as an
// example.
QString MeasureName(Measure measure);
QString MeasureTargetText(Measure measure);
QString MeasureExample(Measure measure);

// The plot of the curve: file size in Label2's units (left scale) and the score, SSIM or PSNR
// (right scale)
// against quality 0..100, the slider's quality marked. A click or drag on it picks a quality.
class CurvePlot : public QWidget {
    Q_OBJECT
public:
    explicit CurvePlot(QWidget* parent);

    void Clear();
    // A point of the curve; Butteraugli's figures of a quality, which come apart (slower), are
    // kept with it whichever arrives first.
    void AddPoint(const QualityFigures& point);
    void AddDistances(int quality, double maxDistance, double norm3);
    // 最小ファイル's line: at a quality, the size of the smallest file scoring as that quality's
    // point does; `shown` clears it and says whether it is drawn.
    void ShowSmallest(bool shown);
    void AddSmallest(int quality, qint64 bytes);
    const std::map<int, qint64>& SmallestPoints() const { return smallest_; }
    // Whether every quality has its point, and with `measure` its value of it.
    bool Complete(Measure measure) const;
    // Whether Butteraugli's figures will come for this picture (not for one too large).
    void SetDistancesMeasured(bool measured);
    void SetMarkedQuality(int quality);
    void SetMeasure(Measure measure); // the one plotted beside the size
    // A JPEG source: its quality and its own size, marked on the plot.
    void SetSource(const std::optional<QualityEstimate>& quality, qint64 bytes);
    const std::map<int, QualityFigures>& Points() const { return points_; }

    // The quality under a point of the plot.
    int QualityAt(int x) const;
    // Where the plot lies inside its axes' labels, each of which has room whole.
    QRect PlotArea() const;
    // The computed point nearest the pointer's quality while it is over the plot, and its
    // figures as the plot writes them ("q 63 · 214 KB · スコア 81.2").
    std::optional<QualityFigures> Hovered() const;
    QString HoverText(const QualityFigures& point) const;

signals:
    void QualityPicked(int quality);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    qint64 LargestBytes() const;
    int RightLabelWidth() const;

    std::map<int, QualityFigures> points_;
    std::map<int, std::pair<double, double>> distances_; // Butteraugli's, until their point comes
    bool distancesMeasured_ = true;
    int marked_ = 100;
    Measure measure_ = Measure::Score;
    std::optional<QualityEstimate> sourceQuality_;
    qint64 sourceBytes_ = 0;
    std::optional<int> hovered_; // the quality under the pointer
    bool smallestShown_ = false;
    std::map<int, qint64> smallest_; // quality, bytes
};

// A small window beside the main one: the whole curve of the shown picture and settings,
// filling in as the qualities are computed, and the targets "at most N KB" and "score (or
// SSIM, PSNR) at least s" answered from every point once all are in.
class CurveWindow : public QWidget {
    Q_OBJECT
public:
    explicit CurveWindow(QWidget* mainWindow);

    // Starts the curve of a picture (null: none) anew; with `smallest`, once its scores are
    // in, the line of the smallest files scoring as its qualities do, every 5th quality.
    void ShowCurveOf(const QImage& picture, const JpegSettings& settings,
                     const JpegMetadata& metadata, DisplaySize display = {}, bool smallest = false);
    void SetMarkedQuality(int quality) { Plot->SetMarkedQuality(quality); }
    bool Complete() const { return Plot->Complete(CurrentMeasure()); }

    CurvePlot* Plot;
    QLineEdit* MaxKilobytes;
    QLineEdit* MinMeasure; // the least score, SSIM or PSNR wanted
    Measure CurrentMeasure() const;
    QLabel* Answer;

signals:
    void QualityChosen(int quality);
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override; // Esc closes

private:
    void SetAnswer(const QString& text);
    void AddPoint(const QualityFigures& point);
    void AnswerTarget();
    void StartDistances(); // Butteraugli's figures of every quality, once that measure is shown
    void StartSmallest();  // 最小ファイル's line, once every score is in

    NewestJob Job;        // the curve of the newest picture and settings, on the curve's pool
    NewestJob Distances;  // its Butteraugli figures, computed only when that measure is shown
    CurveRequest CurveOf; // what the curve is of
    NewestJob Smallest;   // 最小ファイル's line, on the batch's pool, waiting for the curve's
    bool DistancesStarted = false;
    bool SmallestWanted = false, SmallestStarted = false;
    QComboBox* Shown; // the measure plotted and targeted
    enum class Target { None, Size, Measure } Asked = Target::None;
};
