#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>

// The gap between the picture and its copy, in the window's logical units (device pixels:
// this times the screen's pixel ratio, rounded).
inline constexpr int kGapBetweenPictures = 10;

// The zoom and pan of the inspection view, with no widget in sight: two equal viewports
// side by side, `gap` apart, that show the same region of a picture at the same zoom. All
// lengths are device pixels.
//
// The origin (the picture point at the viewports' top-left corner) is kept exactly as pans
// and drags move it; at 100 % and above the view shows it rounded to whole picture pixels,
// so that each is drawn as a full square. Small moves therefore add up instead of being lost.
class InspectionView {
public:
    static constexpr double kMaxZoom = 16;

    // The panel's size and the gap between the viewports, and the picture's size; the origin
    // is brought back inside the picture when they change.
    void SetGeometry(const QSize& panel, int gap, const QSize& picture);

    bool Active() const { return active_; }
    // Enters the view at 100 % from the picture's corner, unless already in it.
    void Enter();
    // Back to the seed view: 100 %, origin 0,0.
    void Leave();

    double Zoom() const { return zoom_; } // 1.0 = 100 %
    QPointF Origin() const;               // as shown: whole pixels from 100 %
    QSize ViewportSize() const;
    QRect LeftViewport() const;
    QRect RightViewport() const;

    // The picture point shown at a point of the panel, in whichever viewport that lies.
    QPointF PictureAt(QPointF panelPoint) const;
    // The picture pixels any part of which is in view, within the picture.
    QRect VisiblePixels() const;
    // The zoom at which the whole picture fits one viewport (at most 1).
    double FitZoom() const;

    void SetView(double zoom, QPointF origin);
    // Zooms `steps` levels (negative: out), keeping the picture point under `panelPoint`.
    void ZoomBy(int steps, QPointF panelPoint);
    // Moves the picture by `distance` on the panel, as a drag would.
    void PanBy(QPointF distance);

    // A drag carries the picture with the pointer from where the button went down, however
    // the movement is split into events.
    void BeginDrag(QPointF panelPoint);
    void DragTo(QPointF panelPoint);

    // The zoom level after `zoom`, up or down: 100, 200, 300, 400, 600, 800, 1200, 1600 %;
    // below 100 % it halves, down to `fit`.
    static double NextZoom(double zoom, int direction, double fit);

private:
    QPointF Clamped(QPointF origin) const;

    QSize panel_;
    int gap_ = 0;
    QSize picture_;
    bool active_ = false;
    double zoom_ = 1;
    QPointF origin_; // exact, within the picture
    QPointF dragFrom_;
    QPointF dragOrigin_;
};
