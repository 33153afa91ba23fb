/*
 * Draws file size and a chosen measure against JPEG quality 0 to 100, and finds the quality that
 * meets a size or measure target. ShowCurveOf stores the picture and settings in CurveOf and
 * starts a job whose points reach CurvePlot one by one; Butteraugli distances and the smallest
 * files come from two further jobs, started when needed and at most once per curve. A target asked
 * for is remembered in Asked and answered by AnswerTarget, at once or when the last point is in.
 * Picks on the plot and answers leave through the same QualityChosen signal.
 */
#include "CurveWindow.h"

#include "Butteraugli.h"
#include "CurveTasks.h"
#include "FiguresText.h"
#include "JapaneseFont.h"
#include "SettingsNames.h"
#include "SmallestFile.h"
#include "WorkerPools.h"

#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Each colour ties a line to its scale: sizes with the labels on the left, the measure with those
// on the right.
const QColor kSizeColour(40, 110, 200);
const QColor kQualityColour(210, 90, 30);
// A step of 5 means the qualities 0, 5, ..., 100, which is 21 searches. The loop in StartSmallest
// and the count in paintEvent both follow from it.
constexpr int kSmallestStep = 5; // the qualities 最小ファイル's line is searched at
} // namespace

namespace {

// A round step for a scale of `span` with about `lines` lines: 1, 2 or 5 times a power of ten.
double RoundStep(double span, int lines) {
    // For a span of 90 and 4 lines rough is 22.5 and power 10; 10 and 20 are too small, so the
    // step is 50. The span must be above 0: a zero step would keep the loops that add it from
    // ending.
    const double rough = span / std::max(1, lines);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double step : {1.0, 2.0, 5.0}) {
        if (step * power >= rough) {
            return step * power;
        }
    }
    // Reached when rough is over five powers: 70 has the power 10 and gets the step 100.
    return 10 * power;
}

// The order of the measures in the window's box. The widths of the labels and of the target button
// are taken over this list too, so a new measure belongs here.
const Measure kMeasures[] = {Measure::Score, Measure::WorstTile, Measure::Ssim, Measure::Psnr,
                             Measure::Butteraugli};

} // namespace

CurvePlot::CurvePlot(QWidget* parent) : QWidget(parent) {
    setObjectName("CurvePlot");
    setMinimumSize(300, 160);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true); // the figures under the pointer
}

void CurvePlot::leaveEvent(QEvent*) {
    // Without this the ring and figures of the last place would stay after the pointer has left.
    hovered_.reset();
    update();
}

// Gives the figures to show for the pointer, or none when it is outside or nothing is computed
// yet. While points are still coming in, the pointer's own quality may be missing, so the closest
// one stands in.
std::optional<QualityFigures> CurvePlot::Hovered() const {
    if (!hovered_ || points_.empty()) {
        return std::nullopt;
    }
    // The computed point nearest the pointer's quality.
    auto nearest = points_.lower_bound(*hovered_);
    // lower_bound finds the first point at or above the pointer. With points at 10 and 20, a
    // pointer at 14 takes 10, as 4 is less than 6; at 15 the distances are equal and the upper one
    // stays. Past the last point, the one before the end is taken.
    if (nearest == points_.end() ||
        (nearest != points_.begin() &&
         *hovered_ - std::prev(nearest)->first < nearest->first - *hovered_)) {
        nearest = nearest == points_.begin() ? nearest : std::prev(nearest);
    }
    return nearest->second;
}

QString CurvePlot::HoverText(const QualityFigures& point) const {
    QString text = QStringLiteral("q %1 · %2").arg(point.quality).arg(SizeText(point.bytes));
    const double value = ValueOf(point, measure_);
    // A measure not computed yet is NaN and is left out; quality and size are shown regardless.
    if (!std::isnan(value)) {
        const int decimals = measure_ == Measure::Ssim          ? 4
                             : measure_ == Measure::Butteraugli ? 2
                                                                : 1;
        text += QStringLiteral(" · %1 %2")
                    .arg(MeasureName(measure_))
                    .arg(std::isinf(value) ? QStringLiteral("∞")
                                           : QString::number(value, 'f', decimals));
    }
    // The saving against the standard file: 190000 bytes in place of 200000 give -5.0 %, with the
    // hyphen exchanged for a true minus sign. A quality the search did not visit has no entry and
    // adds nothing.
    if (const auto smallest = smallest_.find(point.quality);
        smallestShown_ && smallest != smallest_.end() && point.bytes > 0) {
        text += QStringLiteral(" · 最小ファイル %1（%2 %）")
                    .arg(SizeText(smallest->second))
                    .arg(100.0 * double(smallest->second - point.bytes) / double(point.bytes), 0,
                         'f', 1)
                    .replace(QLatin1Char('-'), QChar(0x2212));
    }
    return text;
}

// Drops only what was computed for a picture. The measure, the marked quality and the source's
// mark are set by their own methods and stay.
void CurvePlot::Clear() {
    points_.clear();
    distances_.clear();
    smallest_.clear();
    update();
}

void CurvePlot::ShowSmallest(bool shown) {
    smallestShown_ = shown;
    // Sizes from an earlier search are dropped even if the line stays on, since they belong to the
    // curve before.
    smallest_.clear();
    update();
}

void CurvePlot::AddSmallest(int quality, qint64 bytes) {
    smallest_[quality] = bytes;
    update();
}

// Points and distances come from separate jobs in no fixed order. Storing the point overwrites its
// distance fields, so a distance that came first is put back in from distances_.
void CurvePlot::AddPoint(const QualityFigures& point) {
    QualityFigures& kept = points_[point.quality];
    kept = point;
    if (const auto found = distances_.find(point.quality); found != distances_.end()) {
        kept.butteraugliMax = found->second.first;
        kept.butteraugliNorm3 = found->second.second;
    }
    update();
}

// The other half of AddPoint: the distance is always stored, and also written into the point if
// that is already there. Otherwise AddPoint picks it up later.
void CurvePlot::AddDistances(int quality, double maxDistance, double norm3) {
    distances_[quality] = {maxDistance, norm3};
    if (const auto found = points_.find(quality); found != points_.end()) {
        found->second.butteraugliMax = maxDistance;
        found->second.butteraugliNorm3 = norm3;
        update();
    }
}

void CurvePlot::SetDistancesMeasured(bool measured) {
    distancesMeasured_ = measured;
    update();
}

bool CurvePlot::Complete(Measure measure) const {
    // 101 is the number of qualities from 0 to 100. Butteraugli needs a distance for each of them
    // as well, since the points alone arrive without it.
    return points_.size() == 101 &&
           (measure != Measure::Butteraugli || distances_.size() == points_.size());
}

void CurvePlot::SetMarkedQuality(int quality) {
    marked_ = quality;
    update();
}

// No quality, or a size of 0, means that no mark is drawn for the source.
void CurvePlot::SetSource(const std::optional<QualityEstimate>& quality, qint64 bytes) {
    sourceQuality_ = quality;
    sourceBytes_ = bytes;
    update();
}

void CurvePlot::SetMeasure(Measure measure) {
    measure_ = measure;
    update();
}

// The part of the widget inside the scales. Painting and QualityAt both start from it, so a
// pointer position maps back to the quality drawn there, even as the left margin grows with the
// sizes.
QRect CurvePlot::PlotArea() const {
    // Room on the left for the widest size label, and on the right for the measure's name and
    // values, whole.
    const int sizeLabel = fontMetrics().horizontalAdvance(SizeText(LargestBytes()));
    return rect().adjusted(std::max(40, sizeLabel + 8), 10, -std::max(48, RightLabelWidth() + 8),
                           -24);
}

int CurvePlot::RightLabelWidth() const {
    // The same for every measure, so that choosing one moves nothing.
    int widest = fontMetrics().horizontalAdvance(QStringLiteral("-000.000"));
    for (const Measure measure : kMeasures) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(MeasureName(measure)));
    }
    return widest;
}

qint64 CurvePlot::LargestBytes() const {
    // Starting at 1 keeps the size scale from being zero, which sizeY divides by.
    qint64 largest = 1;
    for (const auto& [quality, point] : points_) {
        largest = std::max(largest, point.bytes);
    }
    return largest;
}

int CurvePlot::QualityAt(int x) const {
    const QRect area = PlotArea();
    // The reverse of paintEvent's xOf: with the area starting at 50 and 400 wide, x = 250 gives
    // 100 * 200 / 400 = 50. Positions in the margins are held to 0 or 100, and a window too narrow
    // for an area still divides by at least 1.
    return std::clamp(qRound(100.0 * (x - area.left()) / std::max(1, area.width())), 0, 100);
}

void CurvePlot::mousePressEvent(QMouseEvent* event) {
    emit QualityPicked(QualityAt(qRound(event->position().x())));
}

void CurvePlot::mouseMoveEvent(QMouseEvent* event) {
    const int quality = QualityAt(qRound(event->position().x()));
    // Dragging picks as pressing does. A move event names no button of its own, so the buttons
    // held down are asked for.
    if (event->buttons() & Qt::LeftButton) {
        emit QualityPicked(quality);
    }
    // Moves within one quality change nothing on the plot, so they cause no repaint.
    if (hovered_ != quality) {
        hovered_ = quality;
        update();
    }
}

// Paints from back to front: frame and grid, the two curves, the smallest files, the ends of the
// scales, then the source, the slider's quality and the pointer's figures. It works with whatever
// has arrived so far, so each part must cope with missing points.
void CurvePlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect area = PlotArea();
    painter.setPen(QPen(Qt::gray, 0));
    painter.drawRect(area);
    auto xOf = [&](int quality) { return area.left() + area.width() * quality / 100.0; };
    const QColor gridColour(225, 225, 225);
    for (int quality = 0; quality <= 100; quality += 10) {
        if (quality > 0 && quality < 100) {
            painter.setPen(QPen(gridColour, 0));
            painter.drawLine(QPointF(xOf(quality), area.top() + 1),
                             QPointF(xOf(quality), area.bottom() - 1));
        }
        if (quality % 20 == 0) {
            painter.setPen(QPen(Qt::gray, 0));
            painter.drawText(QRectF(xOf(quality) - 20, area.bottom() + 4, 40, 16), Qt::AlignCenter,
                             QString::number(quality));
        }
    }
    const bool distances = measure_ == Measure::Butteraugli; // computed apart, after the rest
    // One of three messages: that the picture is too large for Butteraugli here, how many
    // distances are in, or how many points are in.
    const QString computing =
        distances && !distancesMeasured_
            ? QStringLiteral("Butteraugli は %1 MP までの画像で計算します")
                  .arg(kButteraugliWindowPixels / 1000000)
            : (distances ? QStringLiteral("Butteraugli 計算中 %1/101")
                         : QStringLiteral("計算中 %1/101"))
                  .arg(static_cast<int>(distances ? distances_.size() : points_.size()));
    // Everything below needs at least one point for its scales.
    if (points_.empty()) {
        painter.drawText(area, Qt::AlignCenter, computing);
        return;
    }
    // Scales: 0 .. the largest size; quality from the lowest value to its best.
    const qint64 largest = LargestBytes();
    const bool ssim = measure_ == Measure::Ssim;
    const auto value = [this](const QualityFigures& point) {
        // The order of the arguments matters: std::min returns its first one when that is NaN, so
        // a missing value stays NaN for the tests below instead of turning into 99.
        return std::min(ValueOf(point, measure_), 99.0); // PSNR is infinite for an exact copy
    };
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const auto& [quality, point] : points_) {
        if (!std::isnan(value(point))) {
            low = std::min(low, value(point));
            high = std::max(high, value(point));
        }
    }
    // With every value still NaN the limits are left infinite, so a plain 0 to 1 stands in.
    if (!std::isfinite(low)) { // no score yet
        low = 0;
        high = 1;
    }
    // A single point or a flat line has no height to scale by. A lone score of 80 gets the range
    // 79 to 81, and SSIM, whose values lie close together, a hundredth each way.
    if (high - low < 1e-9) {
        low -= ssim ? 0.01 : 1;
        high += ssim ? 0.01 : 1;
    }
    auto sizeY = [&](qint64 bytes) {
        return area.bottom() - area.height() * double(bytes) / largest;
    };
    // Larger numbers lie higher for every measure, also for Butteraugli, where a lower distance is
    // the better one.
    auto valueY = [&](double value) {
        return area.bottom() - area.height() * (value - low) / (high - low);
    };
    // Grid lines at round sizes, labelled on the left, and round values of the measure,
    // labelled on the right.
    const double sizeStep = RoundStep(double(largest), 4);
    const double valueStep = RoundStep(high - low, 4);
    painter.setPen(QPen(gridColour, 0));
    for (double bytes = sizeStep; bytes < largest; bytes += sizeStep) {
        painter.drawLine(QPointF(area.left() + 1, sizeY(qint64(bytes))),
                         QPointF(area.right() - 1, sizeY(qint64(bytes))));
    }
    painter.setPen(kSizeColour);
    // The labels stop at nine tenths of the height, as the largest size is written at the top.
    for (double bytes = sizeStep; bytes < largest * 0.9; bytes += sizeStep) {
        painter.drawText(QRectF(0, sizeY(qint64(bytes)) - 8, area.left() - 4, 16),
                         Qt::AlignRight | Qt::AlignVCenter, SizeText(qint64(bytes)));
    }
    painter.setPen(kQualityColour);
    // As many decimals as the step needs: 20 takes none, 0.5 one, 0.02 two and 0.005 three.
    const int valueDecimals = valueStep < 0.01 ? 3 : valueStep < 0.1 ? 2 : valueStep < 1 ? 1 : 0;
    // Starts at the first multiple of the step inside the range: from 37 to 95 the step is 20, and
    // the labels are 40, 60 and 80.
    for (double v = std::ceil(low / valueStep) * valueStep; v <= high; v += valueStep) {
        const double y = valueY(v);
        if (y > area.top() + 20 && y < area.bottom() - 20 &&
            std::abs(y - area.center().y()) > 22) { // clear of the scale's ends and name
            painter.drawText(QRectF(area.right() + 4, y - 8, RightLabelWidth(), 16),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             QString::number(v, 'f', valueDecimals));
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const std::pair<QColor, std::function<double(const QualityFigures&)>> lines[] = {
        {kSizeColour, [&](const QualityFigures& p) { return sizeY(p.bytes); }},
        {kQualityColour, [&](const QualityFigures& p) { return valueY(value(p)); }}};
    for (const auto& [colour, y] : lines) {
        QPainterPath path;
        bool first = true;
        for (const auto& [quality, point] : points_) {
            // A missing value is passed over rather than ending the line, so its neighbours are
            // joined directly until it comes.
            if (std::isnan(y(point))) {
                continue; // its score is still to come
            }
            const QPointF at(xOf(quality), y(point));
            first ? path.moveTo(at) : path.lineTo(at);
            first = false;
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(at, 2, 2);
        }
        // The dots need a brush and no pen, the path a pen and no brush; with the brush left on,
        // the curve would be filled as a shape.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 1.5));
        painter.drawPath(path);
    }
    if (smallestShown_) {
        // The smallest files' sizes, dashed beside the standard's, and what the line is.
        QPainterPath path;
        for (const auto& [quality, bytes] : smallest_) {
            const QPointF at(xOf(quality), sizeY(bytes));
            // The first entry begins the path, and the others extend it.
            quality == smallest_.begin()->first ? path.moveTo(at) : path.lineTo(at);
            painter.setPen(Qt::NoPen);
            painter.setBrush(kSizeColour);
            painter.drawEllipse(at, 2, 2);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kSizeColour, 1.5, Qt::DashLine));
        painter.drawPath(path);
        const int wanted = 100 / kSmallestStep + 1; // qualities 0, step, ..., 100
        painter.drawText(
            area.adjusted(6, 4, -6, -4), Qt::AlignRight | Qt::AlignBottom,
            int(smallest_.size()) < wanted
                ? QStringLiteral("最小ファイル 計算中 %1/%2").arg(smallest_.size()).arg(wanted)
                : QStringLiteral("- - 最小ファイル"));
    }
    painter.setPen(kSizeColour);
    painter.drawText(QRect(0, area.top(), area.left() - 4, 16), Qt::AlignRight, SizeText(largest));
    painter.drawText(QRect(0, area.bottom() - 16, area.left() - 4, 16), Qt::AlignRight,
                     QStringLiteral("0"));
    painter.setPen(kQualityColour);
    // The ends of the scale have fixed decimals, three for SSIM and one for the rest, apart from
    // those of the round values between them.
    const int decimals = ssim ? 3 : 1;
    const int labelWidth = RightLabelWidth();
    painter.drawText(QRect(area.right() + 4, area.top(), labelWidth, 16), Qt::AlignLeft,
                     QString::number(high, 'f', decimals));
    painter.drawText(QRect(area.right() + 4, area.bottom() - 16, labelWidth, 16), Qt::AlignLeft,
                     QString::number(low, 'f', decimals));
    painter.drawText(QRect(area.right() + 4, area.center().y() - 8, labelWidth, 16), Qt::AlignLeft,
                     MeasureName(measure_));
    // A JPEG source: where it lies, at its quality and its own size.
    if (sourceQuality_ && sourceBytes_ > 0) {
        // A source larger than every computed file would lie above the plot, so its mark is held
        // at the top edge.
        const QPointF at(xOf(sourceQuality_->quality),
                         std::max<double>(area.top(), sizeY(sourceBytes_)));
        painter.setPen(QPen(Qt::darkGreen, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(QPolygonF{at + QPointF(0, -5), at + QPointF(5, 0), at + QPointF(0, 5),
                                      at + QPointF(-5, 0)});
        painter.drawText(QRectF(at.x() - 80, at.y() - 20, 75, 14), Qt::AlignRight,
                         QStringLiteral("元 %1").arg(SourceQualityShort(*sourceQuality_)));
    }
    // The slider's quality.
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawLine(QPointF(xOf(marked_), area.top()), QPointF(xOf(marked_), area.bottom()));
    // The size is written only once the marked quality has been computed; the line is drawn
    // regardless.
    if (const auto found = points_.find(marked_); found != points_.end()) {
        // Inside the plot, on the side of the marker with room.
        const bool left = marked_ > 60;
        // Either way the text keeps 4 pixels from the line: on the left it starts 164 before it
        // and is 160 wide.
        const QRectF label(left ? xOf(marked_) - 164 : xOf(marked_) + 4,
                           area.top() + area.height() / 2.0, 160, 16);
        painter.drawText(label, left ? Qt::AlignRight : Qt::AlignLeft,
                         QStringLiteral("%1: %2").arg(marked_).arg(SizeText(found->second.bytes)));
    }
    // The point under the pointer, ringed on both lines, and its figures in the top corner.
    painter.setPen(Qt::black);
    if (const std::optional<QualityFigures> point = Hovered()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 1.5));
        painter.drawEllipse(QPointF(xOf(point->quality), sizeY(point->bytes)), 5, 5);
        if (!std::isnan(value(*point))) {
            painter.drawEllipse(QPointF(xOf(point->quality), valueY(value(*point))), 5, 5);
        }
        painter.drawText(area.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop,
                         HoverText(*point));
    } else if (!Complete(measure_)) {
        painter.setPen(Qt::gray);
        painter.drawText(area.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, computing);
    }
}

QString MeasureTargetText(Measure measure) {
    if (measure == Measure::Butteraugli) { // a distance: lower is better
        return QStringLiteral("%1 以下で最低の品質").arg(MeasureName(measure));
    }
    // Only the spacing differs: a Latin name such as SSIM is followed by a space, a Japanese one
    // is not.
    const bool japanese = measure == Measure::Score || measure == Measure::WorstTile;
    return (japanese ? QStringLiteral("%1以上で最低の品質") : QStringLiteral("%1 以上で最低の品質"))
        .arg(MeasureName(measure));
}

QString MeasureExample(Measure measure) {
    return measure == Measure::Ssim          ? QStringLiteral("0.95")
           : measure == Measure::Psnr        ? QStringLiteral("40")
           : measure == Measure::Butteraugli ? QStringLiteral("1.5")
                                             : QStringLiteral("80");
}

QString MeasureName(Measure measure) {
    switch (measure) {
    case Measure::Score:
        return QStringLiteral("スコア");
    case Measure::WorstTile:
        return QStringLiteral("最悪の所のスコア");
    case Measure::Psnr:
        return QStringLiteral("PSNR");
    case Measure::Butteraugli:
        return QStringLiteral("Butteraugli");
    case Measure::Ssim:
        break;
    }
    return QStringLiteral("SSIM");
}

Measure CurveWindow::CurrentMeasure() const {
    // Reads back the number stored with each entry when the box was filled, so it does not depend
    // on the order of the entries.
    return Measure(Shown->currentData().toInt());
}

CurveWindow::CurveWindow(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool), Plot(new CurvePlot(this)), MaxKilobytes(new QLineEdit(this)),
      MinMeasure(new QLineEdit(this)), Answer(new QLabel(this)), Job(this, CurvePool()),
      Distances(this, CurvePool()), Smallest(this, BatchPool()), Shown(new QComboBox(this)) {
    setObjectName("CurveWindow");
    setFont(WithJapaneseGlyphs(font())); // one face for its words and digits
    setWindowTitle(QStringLiteral("品質カーブ"));
    MaxKilobytes->setObjectName("MaxKilobytes");
    MinMeasure->setObjectName("MinMeasure");
    Answer->setObjectName("Answer");
    MaxKilobytes->setPlaceholderText(QStringLiteral("例: 200K"));
    MaxKilobytes->setToolTip(QStringLiteral("KB で（200、200K、2M、1.5 MB も）"));

    auto* bySize = new QPushButton(QStringLiteral("KB 以下で最高の品質"), this);
    auto* byMeasure = new QPushButton(this);
    // Wide enough for every measure's text, so that choosing one moves nothing.
    int widest = 0;
    for (const Measure measure : kMeasures) {
        widest = std::max(widest,
                          byMeasure->fontMetrics().horizontalAdvance(MeasureTargetText(measure)));
    }
    byMeasure->setMinimumWidth(widest + 24);
    // The measure plotted, and the one the second target is in.
    for (const Measure measure : kMeasures) {
        Shown->addItem(MeasureName(measure), int(measure));
    }
    Shown->setToolTip(
        QStringLiteral("スコア: SSIMULACRA 2.1（90: 切り替えても見分けられない、"
                       "80: 並べて等倍では見分けられない、70: 見えるが気にならない）"));
    // Brings the plot, the button and the hint in line with the box. A measure target asked before
    // is forgotten with its answer, as its number means something else in the new measure; a size
    // target stays.
    const auto showMeasure = [this, byMeasure] {
        const Measure measure = CurrentMeasure();
        Plot->SetMeasure(measure);
        byMeasure->setText(MeasureTargetText(measure));
        MinMeasure->setPlaceholderText(QStringLiteral("例: %1").arg(MeasureExample(measure)));
        if (Asked == Target::Measure) { // its answer was of the measure before
            Asked = Target::None;
            SetAnswer({});
        }
        if (measure == Measure::Butteraugli) { // slow: only once it is asked for
            StartDistances();
        }
    };
    // Run once by hand, because the box was filled before its signal was connected and the button
    // has no text yet. Should it reach StartDistances, that returns at once, as there is no
    // picture so far.
    showMeasure();
    auto* layout = new QGridLayout(this);
    layout->addWidget(Plot, 0, 0, 1, 3);
    layout->addWidget(MaxKilobytes, 1, 0);
    layout->addWidget(bySize, 1, 1);
    layout->addWidget(MinMeasure, 2, 0);
    layout->addWidget(byMeasure, 2, 1);
    layout->addWidget(Shown, 1, 2);
    // The answer's own line, of fixed height, so no message moves the controls above it.
    layout->addWidget(Answer, 3, 0, 1, 3);
    // Ignoring the text's own width keeps a long answer from widening the window; the tooltip
    // holds the whole of it.
    Answer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Answer->setFixedHeight(Answer->fontMetrics().height() + 4);

    resize(560, 400);
    // One signal feeds the other, so a pick on the plot leaves the window just as an answer does.
    connect(Plot, &CurvePlot::QualityPicked, this, &CurveWindow::QualityChosen);
    connect(Shown, &QComboBox::currentIndexChanged, this, showMeasure);
    auto ask = [this](Target target) {
        Asked = target;
        AnswerTarget();
    };
    connect(bySize, &QPushButton::clicked, this, [ask] { ask(Target::Size); });
    // Enter in a field asks for the same target as the button beside it.
    connect(MaxKilobytes, &QLineEdit::returnPressed, this, [ask] { ask(Target::Size); });
    connect(byMeasure, &QPushButton::clicked, this, [ask] { ask(Target::Measure); });
    connect(MinMeasure, &QLineEdit::returnPressed, this, [ask] { ask(Target::Measure); });
}

void CurveWindow::ShowCurveOf(const QImage& picture, const JpegSettings& settings,
                              const JpegMetadata& metadata, DisplaySize display, bool smallest) {
    // Everything of the curve before goes first: its points, its two later jobs and their flags,
    // without whose reset neither could start again. A null picture gets this far and no further,
    // which leaves an empty plot.
    Plot->Clear();
    Plot->SetDistancesMeasured(ButteraugliInTheWindow(SeenSize(picture.size(), display)));
    Distances.Stop();
    DistancesStarted = false;
    Smallest.Stop();
    SmallestStarted = false;
    SmallestWanted = smallest && !picture.isNull();
    Plot->ShowSmallest(SmallestWanted);
    CurveOf = CurveRequest{picture, settings, metadata, CurveQualityOrder(), true, display};
    const QString seen = display.Scales(picture.size()) ? DisplayShortName(display) : QString();
    setWindowTitle(seen.isEmpty() ? QStringLiteral("品質カーブ")
                                  : QStringLiteral("品質カーブ（%1 で評価）").arg(seen));
    Job.Stop();
    Asked = Target::None; // a new picture's curve moves nothing by itself
    SetAnswer({});
    if (picture.isNull()) {
        return;
    }
    // Queues the curve's small tasks on the curve's pool; each point comes back as it is done.
    Job.Start([this, request = CurveOf](const NewestJob::Run& run) {
        // The callback holds its own copy of run, as the points arrive after the queueing function
        // is done.
        QueueCurve(request, CurvePool(), run.stop, [this, run](const QualityFigures& point) {
            run.Send([this, point] { AddPoint(point); });
        });
    });
    // With Butteraugli already chosen the box sends no change, so its job has to be started from
    // here.
    if (CurrentMeasure() == Measure::Butteraugli) {
        StartDistances();
    }
}

// Starts the slow job at most once per curve, whether the measure was chosen before the picture
// came or after. Choosing another measure does not stop it, so the distances are there on coming
// back.
void CurveWindow::StartDistances() {
    if (DistancesStarted || CurveOf.picture.isNull() ||
        !ButteraugliInTheWindow(SeenSize(CurveOf.picture.size(), CurveOf.display))) {
        return; // too large to measure in a moment: the plot says so
    }
    DistancesStarted = true;
    // One quality after another, coarse ones first, each spread over the curve's pool.
    Distances.Start([this, request = CurveOf](const NewestJob::Run& run) {
        for (const int quality : request.qualities) {
            const auto distance = ComputeQualityButteraugli(
                request.picture, quality, CurvePool(), request.settings, run.stop, request.display);
            // One distance that could not be had ends the whole job, and after a stop nothing more
            // is sent.
            if (!distance || run.stop.stop_requested()) {
                return;
            }
            run.Send([this, quality, max = distance->maxDistance, norm3 = distance->norm3] {
                Plot->AddDistances(quality, max, norm3);
                // A measure target may have been waiting for the last distance. AnswerTarget does
                // nothing if none was asked for.
                if (Complete()) {
                    AnswerTarget();
                }
            });
        }
    });
}

void CurveWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CurveWindow::SetAnswer(const QString& text) {
    Answer->setText(text);
    Answer->setToolTip(text); // whole, where the line cuts it
}

void CurveWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit Closed();
}

void CurveWindow::AddPoint(const QualityFigures& point) {
    Plot->AddPoint(point);
    if (Complete()) {
        AnswerTarget();
    }
    // The search starts from the scores of the finished curve, so it waits for all 101 points.
    if (Plot->Complete(Measure::Score)) {
        StartSmallest();
    }
}

void CurveWindow::StartSmallest() {
    if (!SmallestWanted || SmallestStarted) {
        return;
    }
    // Set before the job starts, so further calls for the same curve return above.
    SmallestStarted = true;
    // Upwards, so that each quality's score is near the last one's and the search remembers
    // most of what it needs.
    Smallest.Start([this, request = CurveOf, points = Plot->Points()](const NewestJob::Run& run) {
        SmallestMemory memory;
        for (int quality = 0; quality <= 100; quality += kSmallestStep) {
            const auto smallest = FindSmallestBeside(
                request.picture, request.metadata, request.settings, points.at(quality),
                CurvePool(), memory, {}, run.stop, request.display);
            if (run.stop.stop_requested()) {
                return;
            }
            // A quality without a result is skipped, and the line joins its neighbours.
            if (smallest) {
                run.Send([this, quality, bytes = qint64(smallest->file.size())] {
                    Plot->AddSmallest(quality, bytes);
                });
            }
        }
    });
}

// Called when a target is asked for and again as the curve completes. It reads the fields anew
// each time, then refuses bad input, reports that points are missing, says why there is no answer,
// or gives the quality.
void CurveWindow::AnswerTarget() {
    if (Asked == Target::None) {
        return;
    }
    const Measure measure = CurrentMeasure();
    bool ok = false;
    const std::optional<qint64> maxBytes = ParseByteSize(MaxKilobytes->text(), 1000);
    const double least = MinMeasure->text().trimmed().toDouble(&ok);
    // Only the field of the target asked for is checked, so the other one may be empty. "inf" and
    // "nan" parse as numbers and are refused here.
    if (Asked == Target::Size ? !maxBytes : !ok || !std::isfinite(least)) {
        SetAnswer(
            Asked == Target::Size
                ? QStringLiteral("サイズを入れてください（例: 200、200K、2M）")
                : QStringLiteral("数値を入れてください（例: %1）").arg(MeasureExample(measure)));
        return;
    }
    if (!Complete()) {
        SetAnswer(QStringLiteral("全品質を計算中…"));
        return; // answered from every point, once all are in
    }
    // The points are kept by quality, so the list handed to the searches runs from the lowest
    // quality to the highest.
    std::vector<QualityFigures> curve;
    for (const auto& [quality, point] : Plot->Points()) {
        curve.push_back(point);
    }
    const std::optional<int> quality = Asked == Target::Size
                                           ? HighestQualityWithin(curve, *maxBytes)
                                           : LowestQualityReaching(curve, least, measure);
    if (!quality) {
        // What the picture can reach instead.
        if (Asked == Target::Size) {
            const QualityFigures smallest = SmallestFile(curve);
            SetAnswer(QStringLiteral("条件を満たす品質はありません（最小は品質 %1 の %2）")
                          .arg(smallest.quality)
                          .arg(SizeText(smallest.bytes)));
        } else {
            const QualityFigures best = Highest(curve, measure);
            SetAnswer(QStringLiteral("条件を満たす品質はありません（最高は品質 %1 の %2 %3）")
                          .arg(best.quality)
                          .arg(MeasureName(measure))
                          .arg(ValueOf(best, measure), 0, 'f', measure == Measure::Ssim ? 4 : 2));
        }
        return;
    }
    // A curve that dips back below the target above its answer says where.
    const std::vector<int> dips = Asked == Target::Size
                                      ? std::vector<int>()
                                      : QualitiesFallingShortAbove(curve, *quality, least, measure);
    SetAnswer(dips.empty()
                  ? QStringLiteral("品質 %1").arg(*quality)
                  : QStringLiteral("品質 %1（ただし品質 %2%3 では再び目標を下回ります）")
                        .arg(*quality)
                        .arg(dips.front())
                        .arg(dips.size() > 1 ? QStringLiteral(" ほか %1 か所").arg(dips.size() - 1)
                                             : QString()));
    // Sent only for a real answer, so a refused or waiting target leaves the chosen quality alone.
    emit QualityChosen(*quality);
}
