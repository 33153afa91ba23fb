/*
 * Keeps the zoom and origin shared by two equal viewports and converts between panel points and
 * picture pixels. New origins pass through Clamped, which depends on the panel, the picture and
 * the zoom, so SetGeometry has to come first and zoom_ has to be set before the origin is clamped.
 * Zooming, panning and dragging call Enter, which resets the view only when it was inactive.
 */
#include "InspectionView.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// Must stay ascending: both searches in NextZoom rely on it.
constexpr double kZoomSteps[] = {1, 2, 3, 4, 6, 8, 12, InspectionView::kMaxZoom};
} // namespace

void InspectionView::SetGeometry(const QSize& panel, int gap, const QSize& picture) {
    panel_ = panel;
    gap_ = gap;
    picture_ = picture;
    origin_ = Clamped(origin_);
}

void InspectionView::Enter() {
    if (!active_) {
        active_ = true;
        zoom_ = 1;
        origin_ = QPointF(0, 0);
    }
}

void InspectionView::Leave() {
    active_ = false;
    zoom_ = 1;
    origin_ = QPointF(0, 0);
}

QPointF InspectionView::Origin() const {
    return zoom_ >= 1 ? QPointF(qRound(origin_.x()), qRound(origin_.y())) : origin_;
}

QSize InspectionView::ViewportSize() const {
    // At least 1 each way, so a tiny panel gives no empty viewport. An odd pixel widens the gap:
    // width 811 with gap 10 gives two viewports of 400 with 11 between them.
    return QSize(std::max(1, (panel_.width() - gap_) / 2), std::max(1, panel_.height()));
}

QRect InspectionView::LeftViewport() const {
    return QRect(QPoint(0, 0), ViewportSize());
}

QRect InspectionView::RightViewport() const {
    const QSize viewport = ViewportSize();
    return QRect(QPoint(panel_.width() - viewport.width(), 0), viewport);
}

QPointF InspectionView::PictureAt(QPointF panelPoint) const {
    const QRect right = RightViewport();
    // A point in the gap is treated as belonging to the left viewport.
    if (panelPoint.x() >= right.left()) {
        panelPoint.rx() -= right.left();
    }
    return Origin() + panelPoint / zoom_;
}

QRect InspectionView::VisiblePixels() const {
    const QRectF seen(Origin(), QSizeF(ViewportSize()) / zoom_);
    // QRect corners are inclusive, hence the - 1: a viewport of 401 at zoom 2 from origin 0 ends
    // at 200.5, so the last pixel is 200, half in view.
    return QRect(QPoint(qFloor(seen.left()), qFloor(seen.top())),
                 QPoint(qCeil(seen.right()) - 1, qCeil(seen.bottom()) - 1)) &
           QRect(QPoint(0, 0), picture_);
}

double InspectionView::FitZoom() const {
    if (picture_.isEmpty()) {
        return 1;
    }
    const QSize viewport = ViewportSize();
    return std::min({1.0, double(viewport.width()) / picture_.width(),
                     double(viewport.height()) / picture_.height()});
}

QPointF InspectionView::Clamped(QPointF origin) const {
    const QSizeF seen = QSizeF(ViewportSize()) / zoom_;
    QPointF farthest(std::max(0.0, picture_.width() - seen.width()),
                     std::max(0.0, picture_.height() - seen.height()));
    // For a picture 1000 wide in a viewport of 602 at zoom 3 the limit is 799.33, which Origin
    // would round to 799, cutting into the last pixel; 800 shows it whole.
    if (zoom_ >= 1) {
        // The last picture pixel fully in view at the far edge.
        farthest = QPointF(qCeil(farthest.x()), qCeil(farthest.y()));
    }
    return QPointF(std::clamp(origin.x(), 0.0, farthest.x()),
                   std::clamp(origin.y(), 0.0, farthest.y()));
}

void InspectionView::SetView(double zoom, QPointF origin) {
    Enter();
    zoom_ = zoom;
    origin_ = Clamped(origin);
}

void InspectionView::ZoomBy(int steps, QPointF panelPoint) {
    Enter();
    double zoom = zoom_;
    for (int i = 0; i < std::abs(steps); ++i) {
        zoom = NextZoom(zoom, steps, FitZoom());
    }
    // Read while zoom_ still has its old value. Viewport point 200 with origin 100 at zoom 1 is
    // picture point 300; at zoom 2 the origin becomes 300 - 100 = 200.
    const QPointF under = PictureAt(panelPoint);
    const QRect right = RightViewport();
    const QPointF inViewport =
        panelPoint.x() >= right.left() ? panelPoint - QPointF(right.left(), 0) : panelPoint;
    SetView(zoom, under - inViewport / zoom);
}

void InspectionView::PanBy(QPointF distance) {
    Enter();
    origin_ = Clamped(origin_ - distance / zoom_);
}

void InspectionView::BeginDrag(QPointF panelPoint) {
    dragFrom_ = panelPoint;
    dragOrigin_ = origin_;
}

void InspectionView::DragTo(QPointF panelPoint) {
    Enter();
    // Clamping never alters dragOrigin_, so after overshooting an edge the picture moves again
    // only once the pointer is back where it met that edge.
    origin_ = Clamped(dragOrigin_ - (panelPoint - dragFrom_) / zoom_);
}

double InspectionView::NextZoom(double zoom, int direction, double fit) {
    if (direction > 0) {
        if (zoom < 1) {
            return std::min(1.0, zoom * 2);
        }
        for (double step : kZoomSteps) {
            if (step > zoom) {
                return step;
            }
        }
        return kMaxZoom;
    }
    if (zoom > 1) {
        double lower = 1;
        for (double step : kZoomSteps) {
            if (step < zoom) {
                lower = step;
            }
        }
        return lower;
    }
    // With a fit of 0.3, zooming out from 1 gives 0.5, then 0.3, and stays there; zooming in again
    // gives 0.6, then 1.
    return std::max(std::min(1.0, fit), zoom / 2);
}
