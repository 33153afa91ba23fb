/*
 * Shows a picture beside its JPEG copy, with the figures of the quality the slider chooses.
 * TMyPanel paints the pair, side by side at their own size or in a zoomed inspection view, and
 * turns keys, wheel and drags into changes of FView and its toggles; ViewChangedBy then brings
 * copy, check marks and label up to date. In TForm1 a new picture, quality, encoder setting or
 * display leads to RequestFigures, whose worker sends results back in stages, and ShowLabel2
 * builds the label from the present state. FormCreate runs before the menus and other windows
 * exist, so methods it reaches test for null pointers.
 */
#include "Unit1.h"

#include "BatchWindow.h"
#include "Butteraugli.h"
#include "CurveWindow.h"
#include "DisplayMenu.h"
#include "EncoderMenu.h"
#include "InspectionOverlay.h"
#include "JapaneseFont.h"
#include "JpegLimits.h"
#include "JpegReencoding.h"
#include "JpegSaver.h"
#include "KeysHelp.h"
#include "LabelNotes.h"
#include "PictureFiles.h"
#include "ProblemText.h"
#include "SettingsNames.h"
#include "SmallestFileView.h"
#include "WindowFit.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QWheelEvent>
#include <QtMath>

#include <cmath>

namespace {
constexpr double kGridZoom = 4; // the 8x8 grid is drawn from 400 %
} // namespace

// ---------------------------------------------------------------------------------------------
// TMyPanel

TMyPanel::TMyPanel(QWidget* AOwner)
    : QWidget(AOwner), FDocument(new PictureDocument(this)), FJPEGQuality(100) {
    connect(FDocument, &PictureDocument::Changed, this, &TMyPanel::DocumentChanged);
    // Reached with Tab after the slider; the keys of the view are the window's shortcuts.
    setFocusPolicy(Qt::StrongFocus);
    FToggles = InstallViewShortcuts(*this, [this](KeyCommand command) { RunViewCommand(command); });
}

void TMyPanel::SetImageFilePath(const QString& Value) {
    if (FDocument->SetPath(Value)) {
        update(); // the picture itself follows once read
    }
}

void TMyPanel::SetJpegSettings(const JpegSettings& settings) {
    if (settings == FSettings) {
        return;
    }
    FSettings = settings;
    CopyWanted();
}

void TMyPanel::SetJPEGQuality(quint32 Value) {
    if (Value == FJPEGQuality) {
        return;
    }
    FJPEGQuality = Value;
    // Without a path there is nothing to code yet; the stored value is used when the first picture
    // arrives through DocumentChanged.
    if (!ImageFilePath().isEmpty()) {
        CopyWanted();
    }
}

// For a new picture the order matters: the old file's copy goes and the view is fitted to the new
// size before CopyWanted works out the visible part, and before the signals let the form read the
// panel.
void TMyPanel::DocumentChanged(PictureDocument::Change what) {
    if (what == PictureDocument::Change::Copy) {
        update();
        return;
    }
    FFileCopy = QImage(); // of the picture before
    View();               // keep the inspection view inside the new picture
    CopyWanted();
    emit PictureChanged();
    emit ViewChanged();
}

// Rounded in one place, so that painting, the view's geometry and the wanted copy agree on the
// column where the copy begins. A gap of 5 at 125 % would be 6.25, so 6 device pixels.
int TMyPanel::GapInDevicePixels() const {
    return qRound(kGapBetweenPictures * devicePixelRatioF());
}

// The request for what the panel shows at this moment, in picture pixels. It is not const because
// View() refreshes FView's geometry on the way. The empty rectangle while Space is held means that
// no pixel of a copy is needed.
PictureDocument::CopyRequest TMyPanel::WantedCopy() {
    const QImage& picture = ShownPicture().pixels;
    QRect visible;
    if (FView.Active()) {
        visible = FFlip ? QRect() : View().VisiblePixels(); // Space held: the picture itself
    } else {
        const QSize panel = (QSizeF(size()) * devicePixelRatioF()).toSize();
        // Side by side, the copy gets what the picture and the gap leave over: a panel 1000 wide,
        // a picture 600 wide and a gap of 10 leave 390 columns of the copy in view.
        const int copyLeft = picture.width() + GapInDevicePixels();
        visible = picture.rect() & QRect(0, 0, panel.width() - copyLeft, panel.height());
    }
    // Limited while still unsigned: a huge quint32 cast straight to int could turn negative.
    return {visible, static_cast<int>(std::min<quint32>(FJPEGQuality, 101)), FSettings};
}

// While a file's own copy is drawn, libjpeg's is not prepared. Once ShowsFileCopy turns false, the
// next change that comes through here asks for it again.
void TMyPanel::CopyWanted() {
    if (!ShowsFileCopy()) {
        FDocument->PrepareCopy(WantedCopy());
    }
    update();
}

// A null copy means going back to libjpeg's, and one whose size differs from the picture is
// treated the same way. The quality is kept beside it, because ShowsFileCopy compares it with the
// panel's: a moved slider is enough to put the copy out of use.
void TMyPanel::SetFileCopy(int quality, QImage copy) {
    if (copy.isNull() && FFileCopy.isNull()) {
        return; // libjpeg's copy is drawn already
    }
    FFileCopy = copy.size() == ShownPicture().pixels.size() ? std::move(copy) : QImage();
    FFileCopyQuality = quality;
    CopyWanted();
}

bool TMyPanel::ShowsFileCopy() const {
    return !FFileCopy.isNull() && FFileCopyQuality == int(FJPEGQuality) &&
           FFileCopy.size() == ShownPicture().pixels.size();
}

// A file's copy is as large as the picture, so the visible part is also its place in the pixels.
// The document may hold a smaller image instead, and then gives the part in that image's own
// coordinates.
PictureDocument::CopyView TMyPanel::CopyInView() {
    const PictureDocument::CopyRequest request = WantedCopy();
    if (ShowsFileCopy()) {
        return {FFileCopy, request.visible, true};
    }
    return FDocument->Copy(request);
}

void TMyPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}

void TMyPanel::Paint(QPainter& painter) {
    // The white background is filled by the widget itself (autoFillBackground).
    const QImage& picture = ShownPicture().pixels;
    if (ImageFilePath().isEmpty() || picture.isNull()) {
        return;
    }
    // Drawing happens in device pixels, so that one picture pixel covers exactly one screen
    // pixel on high-DPI screens.
    const qreal ratio = devicePixelRatioF();
    // Undoes Qt's own scaling: at a ratio of 1.5 the painter is scaled by 2/3, and 300 units cover
    // 300 screen pixels. The paint methods called below must therefore work in device pixels.
    painter.scale(1 / ratio, 1 / ratio);
    if (FView.Active()) {
        PaintInspection(painter, picture);
    } else {
        PaintSeedView(painter, picture);
    }
}

void TMyPanel::PaintSeedView(QPainter& painter, const QImage& picture) {
    const QSize panel = (QSizeF(size()) * devicePixelRatioF()).toSize();
    painter.drawImage(QPoint(0, 0), picture, picture.rect() & QRect(QPoint(0, 0), panel));
    const PictureDocument::CopyView copy = CopyInView();
    // A null copy leaves the right side blank; one that arrives later repaints the panel through
    // DocumentChanged.
    if (!copy.pixels.isNull()) {
        painter.drawImage(QPoint(picture.width() + GapInDevicePixels(), 0), copy.pixels, copy.part);
    }
}

// Gives FView the present panel size, gap and picture size before handing it out. Use this instead
// of FView wherever a result depends on the viewport or the picture's bounds; FView itself serves
// for plain state such as Active().
InspectionView& TMyPanel::View() {
    const qreal ratio = devicePixelRatioF();
    FView.SetGeometry((QSizeF(size()) * ratio).toSize(), GapInDevicePixels(),
                      ShownPicture().pixels.size());
    return FView;
}

void TMyPanel::PaintInspection(QPainter& painter, const QImage& picture) {
    const InspectionView& view = View();
    const QRect left = view.LeftViewport();
    const QRect right = view.RightViewport();
    const double zoom = view.Zoom();
    const QPointF origin = view.Origin();
    // The picture pixels in view, and where they land in a viewport.
    const QRect visible = view.VisiblePixels();
    if (visible.isEmpty()) {
        return;
    }
    // Where the whole visible pixels land. With the origin at 10.25, the first visible pixel at 10
    // and a zoom of 4, the area starts 1 device pixel left of the viewport; the clip rectangle
    // below cuts the overhang.
    auto target = [&](const QRect& viewportRect) {
        return QRectF(viewportRect.left() + (visible.left() - origin.x()) * zoom,
                      viewportRect.top() + (visible.top() - origin.y()) * zoom,
                      visible.width() * zoom, visible.height() * zoom);
    };
    // Nearest neighbour from 100 %: every picture pixel a crisp square. Smooth below.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
    // copy and copyPart belong together: whatever replaces the image, be it the made copy or the
    // difference, must also say where the visible part lies in it.
    QRect copyPart = visible;
    QImage copy = picture; // Space held: the picture itself in place of its copy
    if (!FFlip) {
        const PictureDocument::CopyView made = CopyInView();
        copy = made.pixels;
        copyPart = made.part;
        if (FDifference && !copy.isNull()) {
            std::tie(copy, copyPart) =
                FDifferenceImage.For({picture, visible, copy, copyPart, FDifferenceGain});
        }
    }
    const ScoreView* score = CurrentScore();
    // The map is about the copy, so it gives way to the original and to the difference, and it
    // needs a score of the present quality.
    const bool heat = FHeat && !FFlip && !FDifference && score && !score->heat.isNull();
    const std::pair<QRect, std::pair<const QImage*, QRect>> sides[] = {{left, {&picture, visible}},
                                                                       {right, {&copy, copyPart}}};
    // Both sides use the same target, so a picture pixel sits at the same place in each viewport.
    // save and restore keep one side's clip from the other, and the legend comes after the loop so
    // that it lies on top.
    for (const auto& [viewportRect, source] : sides) {
        const auto& [image, part] = source;
        const QRectF area = target(viewportRect);
        painter.save();
        painter.setClipRect(viewportRect);
        if (!image->isNull()) {
            painter.drawImage(area, *image, part);
        }
        InspectionOverlay overlay;
        overlay.heat = heat && viewportRect == right ? &score->heat : nullptr;
        if (score && ShowsWorstTile()) {
            overlay.worstTile = score->worstTile;
        }
        overlay.grid = FGrid && zoom >= kGridZoom;
        PaintInspectionOverlay(painter, area, visible, zoom, overlay);
        painter.restore();
    }
    if (heat) {
        PaintHeatLegend(painter, right, score->heatTitle);
    }
}

void TMyPanel::SetScoreView(ScoreView view) {
    FScore = std::move(view);
    update();
}

// A score counts for the quality it was measured at: once the slider moves, the old one is treated
// as absent without having to be cleared. A negative quality means no score, and testing it first
// keeps it out of the unsigned comparison.
const ScoreView* TMyPanel::CurrentScore() const {
    return FScore.quality >= 0 && quint32(FScore.quality) == FJPEGQuality ? &FScore : nullptr;
}

// FHeat changes before HeatMapWanted goes out, since the form's RequestFigures reads it through
// ShowsHeat() to decide whether to make a map. Switching off, or on with a map at hand, asks for
// no new measurement.
void TMyPanel::ToggleHeat() {
    FView.Enter();
    FHeat = !FHeat;
    ViewChangedBy();
    if (FHeat && (!CurrentScore() || CurrentScore()->heat.isNull())) {
        emit HeatMapWanted();
    }
}

// A map at hand came from the other source, so new figures are asked for at each switch, even when
// the heat was on already.
void TMyPanel::ToggleHeatSource() {
    FButteraugliHeat = !FButteraugliHeat;
    if (!FHeat) { // the map is what the switch is for: it comes on with it
        FView.Enter();
        FHeat = true;
    }
    ViewChangedBy();
    emit HeatMapWanted();
}

void TMyPanel::ShowWorstTile() {
    const ScoreView* score = CurrentScore();
    // Without a current score, or with an empty tile, the key ends here too, and ViewChangedBy
    // sets its check mark back to off.
    if (FShowWorst || !score || score->worstTile.isEmpty()) {
        FShowWorst = false; // a second W takes the outline away, the view stays
        ViewChangedBy();
        return;
    }
    InspectionView& view = View();
    view.Enter();
    // At 100 % where the tile fits the viewport, else as large as it fits.
    const QSize viewport = view.ViewportSize();
    const QRect& tile = score->worstTile;
    // SetView takes the picture point of the top left corner. A tile of 800 x 200 in a viewport of
    // 400 x 300 gives a zoom of 0.5; half the viewport's width then spans 400 / (2 * 0.5) = 400
    // picture pixels, which are taken off the tile's centre.
    const double zoom = std::min(
        {1.0, double(viewport.width()) / tile.width(), double(viewport.height()) / tile.height()});
    const QPointF centre = QRectF(tile).center();
    view.SetView(zoom, centre - QPointF(viewport.width(), viewport.height()) / (2 * zoom));
    FShowWorst = true;
    ViewChangedBy();
}

// Positions arrive in Qt's logical units while the view works in device pixels, hence the factor
// here and in PanBy.
void TMyPanel::ZoomBy(int steps, QPointF at) {
    View().ZoomBy(steps, at * devicePixelRatioF());
    ViewChangedBy();
}

void TMyPanel::PanBy(QPointF panelDistance) {
    View().PanBy(panelDistance * devicePixelRatioF());
    ViewChangedBy();
}

// The difference gain and the choice of heat source survive: they are settings for the next look,
// not part of what is on show.
void TMyPanel::ShowSeedView() {
    FView.Leave();
    FFlip = FDifference = FGrid = FHeat = FShowWorst = false;
    ViewChangedBy();
}

void TMyPanel::RunViewCommand(KeyCommand command) {
    // About the middle of the left viewport: the two viewports share the panel's width, so a
    // quarter of it. Keyboard zooming passes this point where the wheel passes the pointer's.
    const QPointF centre(width() / 4.0, height() / 2.0);
    switch (command) {
    case KeyCommand::Fit:
        emit FitRequested();
        break;
    case KeyCommand::ZoomIn:
        ZoomBy(1, centre);
        break;
    case KeyCommand::ZoomOut:
        ZoomBy(-1, centre);
        break;
    case KeyCommand::PanLeft:
        PanByViewportQuarters(-1, 0);
        break;
    case KeyCommand::PanRight:
        PanByViewportQuarters(1, 0);
        break;
    case KeyCommand::PanUp:
        PanByViewportQuarters(0, -1);
        break;
    case KeyCommand::PanDown:
        PanByViewportQuarters(0, 1);
        break;
    case KeyCommand::FirstCorner:
        ShowCorner(false);
        break;
    case KeyCommand::LastCorner:
        ShowCorner(true);
        break;
    case KeyCommand::SeedView:
        ShowSeedView();
        break;
    case KeyCommand::Difference:
        ToggleDifference();
        break;
    case KeyCommand::GainDown:
        ChangeDifferenceGain(-1);
        break;
    case KeyCommand::GainUp:
        ChangeDifferenceGain(1);
        break;
    case KeyCommand::Grid:
        ToggleGrid();
        break;
    case KeyCommand::Heat:
        ToggleHeat();
        break;
    case KeyCommand::WorstTile:
        ShowWorstTile();
        break;
    case KeyCommand::HeatSource:
        ToggleHeatSource();
        break;
    default: // the window's own keys and the menu's
        break;
    }
}

// Says whether the event was used up; otherwise the caller passes it on. The form calls it as
// well, so Space works while another control has the focus. Modifiers are tested on the press but
// not on the release: Space down, Shift down, Space up must still end the flip.
bool TMyPanel::TakeSpace(const QKeyEvent& event, bool pressed) {
    if (event.key() != Qt::Key_Space) {
        return false;
    }
    if (pressed) { // a held key repeats its presses
        if (event.modifiers() != Qt::NoModifier) {
            return false;
        }
        // Repeats are swallowed without calling SetFlip, which would renew the whole view for each
        // of them.
        if (!event.isAutoRepeat()) {
            SetFlip(true);
        }
        return true;
    }
    if (event.isAutoRepeat()) {
        return false;
    }
    SetFlip(false);
    return true;
}

void TMyPanel::keyPressEvent(QKeyEvent* event) {
    if (!TakeSpace(*event, true)) {
        QWidget::keyPressEvent(event);
    }
}

void TMyPanel::keyReleaseEvent(QKeyEvent* event) {
    if (!TakeSpace(*event, false)) {
        QWidget::keyReleaseEvent(event);
    }
}

void TMyPanel::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // A notch is 120; finer wheels add up to whole zoom steps.
        FWheelZoom += event->angleDelta().y();
        // Division cuts towards zero and the rest is kept: deltas of 50, 50 and 50 give no step,
        // no step, then one step with 30 left over, and a single -150 gives -1 and leaves -30.
        const int steps = FWheelZoom / 120;
        FWheelZoom -= steps * 120;
        if (steps != 0) {
            ZoomBy(steps, event->position());
        }
    } else {
        // Touchpads give the distance in pixels; a wheel notch moves 48 screen pixels.
        QPointF distance = !event->pixelDelta().isNull()
                               ? QPointF(event->pixelDelta())
                               : QPointF(event->angleDelta()) / 120.0 * 48.0;
        // Shift turns vertical notches sideways.
        if (event->modifiers() & Qt::ShiftModifier) {
            distance = QPointF(distance.y(), distance.x());
        }
        // A wheel notch of (0, -120) comes to (0, -48) here, or to (-48, 0) with Shift.
        PanBy(distance);
    }
    event->accept();
}

void TMyPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The press point is noted twice: in logical units for the click test in mouseMoveEvent,
        // and in device pixels for the view's drag. Nothing moves yet.
        FPressedAt = event->position();
        FDragging = false;
        View().BeginDrag(event->position() * devicePixelRatioF());
    }
    QWidget::mousePressEvent(event);
}

void TMyPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    // A press that moves less than the drag distance is a click; past it, the picture
    // follows the pointer from where the button went down.
    if (!FDragging &&
        (event->position() - FPressedAt).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // Stays set until the next press, so that a drag coming back close to its start goes on moving
    // the picture.
    FDragging = true;
    View().DragTo(event->position() * devicePixelRatioF());
    ViewChangedBy();
}

void TMyPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit FitRequested();
    }
}

void TMyPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    View(); // the view stays inside the picture as the viewports change
    CopyWanted();
    emit ViewChanged();
}

bool TMyPanel::IsOn(KeyCommand toggle) const {
    switch (toggle) {
    case KeyCommand::Difference:
        return FDifference;
    case KeyCommand::Grid:
        return FGrid;
    case KeyCommand::Heat:
        return FHeat;
    case KeyCommand::WorstTile:
        return FShowWorst;
    case KeyCommand::HeatSource:
        return FButteraugliHeat;
    default:
        return false;
    }
}

// The common end of the methods that change the view or a toggle; a new one should finish here
// too. The marks are set from the flags and not the other way round, so they stay right when a
// flag changed by another route, as when ShowSeedView clears several at once.
void TMyPanel::ViewChangedBy() {
    for (const auto& [command, action] : FToggles) {
        action->setChecked(IsOn(command));
    }
    CopyWanted();
    emit ViewChanged();
}

// Pressing Space enters the inspection view; letting go brings the copy back but leaves that view
// active.
void TMyPanel::SetFlip(bool on) {
    if (on) {
        FView.Enter();
    }
    FFlip = on;
    ViewChangedBy();
}

void TMyPanel::ToggleDifference() {
    FView.Enter();
    FDifference = !FDifference;
    ViewChangedBy();
}

void TMyPanel::ChangeDifferenceGain(int direction) {
    // The clamp handles both ends: 16 doubled is 32 and comes back as 16, while 1 / 2 is 0 in
    // whole numbers and comes back as 1.
    FDifferenceGain = std::clamp(direction > 0 ? FDifferenceGain * 2 : FDifferenceGain / 2, 1, 16);
    ViewChangedBy();
}

void TMyPanel::ToggleGrid() {
    FGrid = !FGrid;
    // The grid shows from 400 %: asking for it below zooms there, around the view's centre.
    if (FGrid && (!FView.Active() || FView.Zoom() < kGridZoom)) {
        InspectionView& view = View();
        view.Enter();
        const QSizeF half = QSizeF(view.ViewportSize()) / 2;
        const QPointF centre = view.PictureAt(QPointF(half.width(), half.height()));
        // The corner is the old centre less half a viewport in picture pixels. With a viewport of
        // 400 x 300 and the point (500, 400) at its middle, the view starts at (450, 362.5).
        // Switching the grid off later leaves this zoom as it is.
        view.SetView(kGridZoom, centre - QPointF(half.width(), half.height()) / kGridZoom);
    }
    ViewChangedBy();
}

// The distance is the way the picture moves, opposite to the way the view goes, hence the minus
// signs. ViewportSize() is in device pixels and PanBy multiplies by the ratio, so the ratio is
// divided out first: 800 at a ratio of 2 makes a step of 100.
void TMyPanel::PanByViewportQuarters(int across, int down) {
    const QSizeF quarter = QSizeF(View().ViewportSize()) / devicePixelRatioF() / 4;
    PanBy(QPointF(-across * quarter.width(), -down * quarter.height()));
}

void TMyPanel::ShowCorner(bool farCorner) {
    const QSize picture = ShownPicture().pixels.size();
    // The picture's full size lies past its last pixel, so as a top left corner it shows nothing
    // by itself; this counts on SetView to limit it.
    View().SetView(FView.Zoom(),
                   farCorner ? QPointF(picture.width(), picture.height()) : QPointF(0, 0));
    ViewChangedBy();
}

bool TMyPanel::CopyVisible() const {
    const QImage& picture = ShownPicture().pixels;
    if (FView.Active() || !JpegCanCode(picture.size())) {
        return true; // no copy to look for
    }
    // Strictly less, since the sum is the copy's first column. With a picture 700 wide, a gap of
    // 10 and a panel of 710, that column is 710 while the panel ends at 709: the copy is out of
    // view.
    return picture.width() + GapInDevicePixels() < qRound(width() * devicePixelRatioF());
}

void TMyPanel::ShowWholeSideBySide() {
    if (ShownPicture().pixels.isNull()) {
        return;
    }
    InspectionView& view = View();
    view.SetView(view.FitZoom(), QPointF(0, 0));
    ViewChangedBy();
}

// ---------------------------------------------------------------------------------------------
// TForm1

TForm1::TForm1(QWidget* parent) : QWidget(parent), OpenPictureDialog1(nullptr) {
    // System menu and close box only; the border stays resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Creates the designed controls, so it must come before FormCreate, which sets up TrackBar1
    // and places the panel by the window's designed size.
    setupUi(this);
    OpenPictureDialog1 = new TOpenPictureDialog(this);
    OpenPictureDialog1->setObjectName("OpenPictureDialog1");
    FormCreate();

    // Beyond the designed window: the figures of the quality, opening by drag and drop, the
    // view's keys and its help.
    Label2RightMargin = width() - Label2->geometry().right() - 1;
    // One face for the words and the digits of the whole row (the designed family lacks
    // Japanese glyphs where Tahoma is missing).
    setFont(WithJapaneseGlyphs(font()));
    // The control row stays whole: the window shrinks no further than its designed width.
    setMinimumSize(width(), MyPanelAnchors.top() + MyPanelAnchors.bottom() + 40);
    // Made before FEncoder: SmallestShown tests FEncoder for null but then uses FSmallest without
    // a test.
    FSmallest = new SmallestFileView(this);
    connect(FSmallest, &SmallestFileView::Finished, this, &TForm1::ShowSmallest);
    connect(MyPanel, &TMyPanel::PictureChanged, this, &TForm1::RequestFigures);
    connect(MyPanel, &TMyPanel::ViewChanged, this, &TForm1::ShowLabel2);
    connect(MyPanel, &TMyPanel::FitRequested, this, &TForm1::FitPictures);
    connect(MyPanel, &TMyPanel::HeatMapWanted, this, &TForm1::RequestFigures);
    setAcceptDrops(true);
    setTabOrder(TrackBar1, MyPanel);
    FEncoder = new EncoderMenu(MyPanel);
    FDisplay = new DisplayMenu(MyPanel);
    connect(FDisplay, &DisplayMenu::DisplayChanged, this, &TForm1::RequestFigures);
    FSaver = new JpegSaver(this);
    // The panel takes the settings before figures are requested. RestartCurve is connected to the
    // same signal further down and so runs after this, as Qt calls slots in the order they were
    // connected.
    connect(FEncoder, &EncoderMenu::SettingsChanged, this, [this] {
        MyPanel->SetJpegSettings(FEncoder->Settings());
        RequestFigures();
    });
    FCurve = new CurveWindow(this);
    QAction* curveKey = AddKeyAction(*MyPanel, KeyOf(KeyCommand::Curve), true);
    // The action's checked state is the switch. The key changes it, and so does the window's
    // Closed signal; showing and hiding follow from here. Unchecking an action that is off already
    // emits nothing, so Closed cannot start a loop.
    connect(curveKey, &QAction::toggled, this, [this](bool on) {
        if (!on) {
            FCurve->hide();
            FCurve->ShowCurveOf({}, {}, {});
            return;
        }
        PlaceBeside(*FCurve);
        FCurve->show();
        FCurve->raise();
        FCurve->activateWindow(); // its keys (Esc) at once
        // After show(), because RestartCurve does nothing for a hidden window.
        RestartCurve();
    });
    connect(FCurve, &CurveWindow::QualityChosen, TrackBar1, &QSlider::setValue);
    connect(FCurve, &CurveWindow::Closed, curveKey, [curveKey] { curveKey->setChecked(false); });
    connect(MyPanel, &TMyPanel::PictureChanged, this, &TForm1::RestartCurve);
    connect(FEncoder, &EncoderMenu::SettingsChanged, this, &TForm1::RestartCurve);
    connect(FDisplay, &DisplayMenu::DisplayChanged, this, &TForm1::RestartCurve);
    // Three outcomes: without the smallest-file choice the saver gets the picture, quality and
    // settings; with it, the bytes found are written as they are; and while there is no result for
    // the slider's quality, a message takes the place of a file.
    connect(FEncoder->Save, &QAction::triggered, this, [this] {
        if (!FEncoder->SmallestFile()) {
            FSaver->Save(MyPanel->ShownPicture(), TrackBar1->value(), FEncoder->Settings(),
                         FEncoder->KeepMetadata());
        } else if (SmallestShown()) { // the very file whose figures are shown
            FSaver->SaveFile(MyPanel->ShownPicture(), TrackBar1->value(),
                             FSmallest->Result()->smallest.file);
        } else if (FSaver->Tell && !MyPanel->ShownPicture().pixels.isNull()) {
            FSaver->Tell(
                QStringLiteral("最小ファイルを探しています。見つかってから保存してください。"));
        }
    });
    SavedNoteTimer.setSingleShot(true);
    SavedNoteTimer.setInterval(kSavedNoteMilliseconds);
    connect(&SavedNoteTimer, &QTimer::timeout, this, [this] {
        SavedNote.clear();
        ShowLabel2();
    });
    // The batch window, made when first asked for.
    QAction* batchKey = AddKeyAction(*MyPanel, KeyOf(KeyCommand::Batch));
    connect(batchKey, &QAction::triggered, this, &TForm1::ShowBatch);
    connect(FEncoder->Lossless, &QAction::triggered, this, [this] {
        FSaver->SaveLossless(MyPanel->ShownPicture(), FEncoder->Settings().progressive,
                             FEncoder->KeepMetadata());
    });
    connect(MyPanel, &TMyPanel::PictureChanged, this, [this] {
        FEncoder->Lossless->setEnabled(MyPanel->ShownPicture().jpegQuality.has_value());
    });
    // A save leaves two traces: SavedNote takes over the label until the timer clears it, and
    // LastSaved stays in the tooltip until the next save. Saving again within the interval
    // restarts the timer, so the newer note gets its full time.
    connect(FSaver, &JpegSaver::Saved, this, [this](const QString& path, qint64 bytes) {
        SavedNote = SavedForms(QFileInfo(path).fileName(), bytes);
        SavedNoteTimer.start();
        LastSaved = QStringLiteral("保存しました: %1（%2 バイト）")
                        .arg(path, QLocale(QLocale::Japanese).toString(bytes));
        const QString damage = DamageToolTip(MyPanel->ShownPicture().problem);
        if (!damage.isEmpty()) {
            LastSaved += QStringLiteral("\n元の画像は破損しています") + damage;
        }
        ShowLabel2();
    });
    // Open first and quit last in the panel's menu.
    QAction* first = MyPanel->actions().value(0);
    QAction* open = AddKeyAction(*MyPanel, KeyOf(KeyCommand::Open));
    // insertAction moves an action the panel already has. Had the panel no actions, first would be
    // null and the action would go to the end.
    MyPanel->insertAction(first, open);
    connect(open, &QAction::triggered, this, &TForm1::Button1Click);
    MyPanel->insertAction(first, AddMenuSeparator(*MyPanel));
    AddMenuSeparator(*MyPanel);
    QAction* quit = AddKeyAction(*MyPanel, KeyOf(KeyCommand::Quit));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    auto* help = new QShortcut(KeyOf(KeyCommand::Help).keys.first(), this);
    connect(help, &QShortcut::activated, this, [this] { KeysHelp(this).exec(); });
}

void TForm1::FormCreate() {
    setWindowTitle(QStringLiteral("GDI+  JPEG 画像の品質設定"));

    MyPanel = new TMyPanel(this);
    MyPanel->setObjectName("MyPanel");
    MyPanel->setGeometry(5, 35, width() - 10, height() - 35 - 5);
    // The distances to the window's edges, which resizeEvent and FitPictures use again.
    // QRect::right() is the last column inside, hence the - 1: in a window 700 wide the panel is
    // 690 wide from 5, its right() is 694, and 700 - 694 - 1 = 5.
    MyPanelAnchors = QMargins(MyPanel->x(), MyPanel->y(), width() - MyPanel->geometry().right() - 1,
                              height() - MyPanel->geometry().bottom() - 1);

    // White, borderless, its own background; Qt composes every paint off-screen already.
    QPalette palette = MyPanel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    MyPanel->setPalette(palette);
    MyPanel->setAutoFillBackground(true);

    TrackBar1->setTickPosition(QSlider::NoTicks);
    TrackBar1->resize(TrackBar1->width(), 26);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setMinimum(0);
    TrackBar1->setMaximum(100);
    // Comes after the range and the panel: a slider cuts its value to the range it has at the
    // time, and TrackBar1Change returns early while MyPanel is null.
    TrackBar1->setValue(100); // fires TrackBar1Change once: the label reads 100 from the start
}

void TForm1::Button1Click() {
    if (!MyPanel) {
        return;
    }
    if (OpenPictureDialog1->InitialDir.isEmpty()) {
        OpenPictureDialog1->InitialDir = QCoreApplication::applicationDirPath();
    }
    OpenPictureDialog1->Filter = QStringLiteral("画像ファイル|*.png;*.jpg;*.jpeg;*.bmp;*.gif");
    // After it, every format read (Qt's image-format plugins, libheif), and every file.
    OpenPictureDialog1->Filter += QStringLiteral("|読める画像すべて|") +
                                  PictureNamePatterns().join(';') +
                                  QStringLiteral("|すべてのファイル (*)|*");
    if (!OpenPictureDialog1->Execute()) {
        return;
    }
    MyPanel->SetImageFilePath(OpenPictureDialog1->FileName);
    // Taken from the path the panel shows, not from the choice, so a refused file leaves the
    // dialog at the shown picture's folder. With no picture at all this is empty, and the next
    // click starts at the application's folder again.
    OpenPictureDialog1->InitialDir = ExtractFileDir(MyPanel->ImageFilePath());
    MyPanel->setFocus(); // the view's keys, Space included, work at once
    TellIfNotTaken(OpenPictureDialog1->FileName);
}

ReadProblem TForm1::OpenPictureFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    MyPanel->SetImageFilePath(absolute);
    // The panel's own path tells whether the file was taken; a refused one leaves folder and focus
    // alone. The path was made absolute first, so that the next dialog gets a full folder for a
    // relative path too.
    if (MyPanel->ImageFilePath() == absolute) {
        OpenPictureDialog1->InitialDir = ExtractFileDir(MyPanel->ImageFilePath());
        MyPanel->setFocus();
    }
    return TellIfNotTaken(absolute);
}

// To be called after the path was offered to the panel. On a problem the figures' job is stopped
// before the message is set, since a late result would write over it.
ReadProblem TForm1::TellIfNotTaken(const QString& path) {
    const ReadProblem problem = ProblemOfPath(path);
    if (problem.kind != ReadProblem::Kind::None) {
        // The panel keeps what it showed; Label2 says why the choice was not taken.
        FFigures.Stop();
        SetFiguresText(ProblemText(problem, path));
    }
    return problem;
}

void TForm1::TellOnePictureAtATime() {
    SetFiguresText(OnePictureAtATimeText());
}

void TForm1::FitPictures() {
    const QSize picture = MyPanel->ShownPicture().pixels.size();
    if (picture.isEmpty()) {
        return;
    }
    // The picture and its copy side by side at their own size, in logical units.
    const qreal ratio = MyPanel->devicePixelRatioF();
    // Worked out in device pixels and divided back, rounding up so that no pixel is cut off. A
    // 1000 x 600 picture at a ratio of 2, with a gap of 10, needs (2000 + 20) / 2 = 1010 by 300
    // logical units.
    const QSize panel(qCeil((2 * picture.width() + qRound(kGapBetweenPictures * ratio)) / ratio),
                      qCeil(picture.height() / ratio));
    // expandedTo keeps the wish from being smaller than the present window. FittedWindowGeometry
    // then answers with what the screen allows, and comparing the two tells whether both pictures
    // fit at their own size.
    const QSize wanted = panel.grownBy(MyPanelAnchors).expandedTo(size());
    const QRect available = screen() ? screen()->availableGeometry() : QRect(pos(), wanted);
    QRect fitted = FittedWindowGeometry(frameGeometry(), geometry(), wanted, available);
    const bool sideBySide = fitted.width() >= wanted.width() && fitted.height() >= wanted.height();
    if (!sideBySide) {
        // Split view: only as tall as the pictures at the zoom the width allows.
        const int viewport = (fitted.width() - MyPanelAnchors.left() - MyPanelAnchors.right() -
                              kGapBetweenPictures) /
                             2;
        // At a ratio of 1, a window 1020 wide with margins of 5 and 5 and a gap of 10 has
        // viewports of 500. A 2000 x 1200 picture is then seen at 0.25 and needs 300 rows plus the
        // margins; the window still does not get lower than it is.
        const double zoom = std::min(1.0, double(viewport) / (picture.width() / ratio));
        const QSize split(fitted.width(),
                          std::max(height(), qCeil(picture.height() / ratio * zoom) +
                                                 MyPanelAnchors.top() + MyPanelAnchors.bottom()));
        fitted = FittedWindowGeometry(frameGeometry(), geometry(), split, available);
    }
    if (fitted != geometry()) {
        setGeometry(fitted);
    }
    if (sideBySide) {
        MyPanel->ShowSeedView();
    } else {
        MyPanel->setGeometry(rect() - MyPanelAnchors); // the new size, before the view fits
        MyPanel->ShowWholeSideBySide();
    }
}

// Keys arrive here when the focused child has ignored them. Space is tried first; the slider's
// keys are passed on just when the panel has the focus and no modifier is held.
void TForm1::keyPressEvent(QKeyEvent* event) {
    // Space held shows the original, also while the slider has the focus.
    if (MyPanel->TakeSpace(*event, true)) {
        return;
    }
    // The slider's own keys still set the quality while the panel has the focus (it has no
    // use for them: Ctrl+arrows pan).
    static const QList<int> sliderKeys{Qt::Key_Left,   Qt::Key_Right,    Qt::Key_Up,   Qt::Key_Down,
                                       Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    if (focusWidget() == MyPanel && event->modifiers() == Qt::NoModifier &&
        sliderKeys.contains(event->key())) {
        QCoreApplication::sendEvent(TrackBar1, event);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::keyReleaseEvent(QKeyEvent* event) {
    if (!MyPanel->TakeSpace(*event, false)) {
        QWidget::keyReleaseEvent(event);
    }
}

// Several files, or something that is not a local file, are left unaccepted, so that Qt offers no
// drop. dropEvent repeats the test before it takes the first entry.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        const QString path = urls.first().toLocalFile();
        if (QFileInfo(path).isDir()) { // its pictures are the batch's; the one shown stays
            ShowBatch()->AddPaths({path});
        } else {
            OpenPictureFile(path);
        }
        event->acceptProposedAction();
    }
}

// Made once and then reused. The menus are read inside the function handed over, so a call of it
// gets the choices of that moment, not those of when the window was made. A visible window stays
// where the user put it; a hidden one is placed anew.
BatchWindow* TForm1::ShowBatch() {
    if (!FBatch) {
        FBatch = new BatchWindow(this, [this] {
            BatchRule rule;
            rule.settings = FEncoder->Settings();
            rule.keepMetadata = FEncoder->KeepMetadata();
            rule.display = FDisplay->Display();
            return rule;
        });
    }
    if (!FBatch->isVisible()) {
        PlaceBeside(*FBatch); // as the curve window goes, within the screen
    }
    FBatch->show();
    FBatch->raise();
    FBatch->activateWindow();
    return FBatch;
}

// The slider can change before the panel or the curve window exists, hence the two null tests. The
// panel must have the quality before RequestFigures runs, because CurrentScore compares scores
// with it.
void TForm1::TrackBar1Change() {
    if (!MyPanel) {
        return;
    }
    MyPanel->SetJPEGQuality(static_cast<quint32>(TrackBar1->value()));
    Label1->setText(QString::number(TrackBar1->value()));
    Label1->adjustSize();
    if (FCurve) {
        FCurve->SetMarkedQuality(TrackBar1->value());
    }
    RequestFigures();
}

JpegMetadata TForm1::SavedMetadata() const {
    // The size is that of the file Save writes.
    return MetadataToSave(MyPanel->ShownPicture().metadata, FEncoder->KeepMetadata());
}

// Changes made while the curve is hidden cost nothing; switching it on calls this again. A source
// size of 0 stands for a picture without a file identity.
void TForm1::RestartCurve() {
    if (FCurve->isVisible()) {
        const PictureFile& shown = MyPanel->ShownPicture();
        FCurve->ShowCurveOf(shown.pixels, FEncoder->Settings(), SavedMetadata(),
                            FDisplay->Display(), FEncoder->SmallestFile());
        FCurve->Plot->SetSource(shown.jpegQuality, shown.identity ? shown.identity->size : 0);
        FCurve->SetMarkedQuality(TrackBar1->value());
    }
}

// Without a screen, the form's own frame stands in for the free area.
void TForm1::PlaceBeside(QWidget& window) const {
    const QRect frame = frameGeometry();
    const QRect available = screen() ? screen()->availableGeometry() : frame;
    window.move(BesideWindowGeometry(frame, geometry(), window.size(), available).topLeft());
}

// Starts measuring anew for the present picture, quality and menu choices. What belongs to earlier
// choices goes first: the search for the smallest file, its copy in the panel, then the score
// view. Without a path the label is emptied, and without pixels it gives the reason; both stop the
// figures' job, so that no older run goes on.
void TForm1::RequestFigures() {
    const PictureFile& shown = MyPanel->ShownPicture();
    if (FSmallest) { // made after the slider's first value
        FSmallest->Stop();
        MyPanel->SetFileCopy(-1, {});
    }
    if (MyPanel->ImageFilePath().isEmpty()) {
        FFigures.Stop();
        SetFiguresText({});
        return;
    }
    if (shown.pixels.isNull()) {
        FFigures.Stop();
        SetFiguresText(ProblemText(shown.problem, MyPanel->ImageFilePath()));
        return;
    }
    // The old figures stay, greyed, until the new ones are ready.
    QPalette palette = Label2->palette();
    // Sets the disabled colour for each colour group, so the text turns grey while the label stays
    // enabled. ShowFigures puts the default palette back.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    Label2->setPalette(palette);
    // The figures as soon as they are known, then again with the score, its worst tile and
    // (while it is shown) its heat map.
    MyPanel->SetScoreView({});
    // What the run needs is copied here, where the widgets can be read. Inside the run, `this` is
    // used in the functions given to run.Send; code added to the worker's part must not touch the
    // window directly.
    FFigures.Start([this, picture = shown.pixels, quality = TrackBar1->value(),
                    settings = FEncoder->Settings(), metadata = SavedMetadata(),
                    heat = MyPanel->ShowsHeat(), butteraugliHeat = MyPanel->HeatFromButteraugli(),
                    display = FDisplay->Display()](const NewestJob::Run& run) {
        PerceptualScore scored;
        QImage copy; // the whole copy the figures are measured on: the panel's views cut from it
        const auto figures = ComputeQualityFigures(
            picture, quality, GeneralPool(), settings, metadata, run.stop, true,
            [&](const QualityFigures& early) {
                // The first message, sent before the score is known: early figures, and the whole
                // copy from which the panel can cut its views. The picture's cache key goes along
                // so that the document can drop a copy of a picture it no longer shows.
                run.Send([this, early, key = picture.cacheKey(), quality, settings, copy, display] {
                    MyPanel->Document()->TakeWholeCopy(key, quality, settings, copy);
                    if (!SmallestShown()) {
                        ShowFigures(early, display);
                    }
                });
            },
            &scored, heat, &copy, display);
        if (run.stop.stop_requested()) {
            return;
        }
        // Measured small on a display that scales it: the tile and the maps in the picture's
        // own pixels.
        const QSize seen = SeenSize(picture.size(), display);
        // A null map stays null, and a map needs no scaling when the picture was measured at its
        // own size. Measured at 1500 x 1000 for a picture of 3000 x 2000, it is stretched by two.
        const auto heatImage = [&](const std::vector<float>& heatOfSeen, float full) {
            const QImage map = HeatMapImage(heatOfSeen, seen, full);
            return seen == picture.size() || map.isNull()
                       ? map
                       : map.scaled(picture.size(), Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
        };
        // Butteraugli is slow: only pictures it is done with in a moment have its figures (and
        // its map), after the score, and not once the slider has moved on.
        const bool butteraugli = ButteraugliInTheWindow(SeenSize(picture.size(), display));
        ScoreView view;
        // Without a score the view keeps its defaults, and the message below still goes out, so
        // that the label loses its grey and shows what there is.
        if (figures && figures->score) {
            const int worst = scored.WorstTile();
            view = {quality, FromSeen(scored.TileRect(worst, seen), seen, picture.size()),
                    scored.tileScores[size_t(worst)], heatImage(scored.heat, kScoreFullHeat),
                    butteraugliHeat && !butteraugli
                        ? QStringLiteral("スコア（Butteraugli は %1 MP まで）")
                              .arg(kButteraugliWindowPixels / 1000000)
                        : QStringLiteral("スコアの劣化")};
        }
        // The second message, with the score and its view. The search for the smallest file starts
        // here because it needs the score of libjpeg's file as its mark. SmallestShown is asked
        // when the message arrives, as a result may have come since the run began.
        run.Send([this, figures, view, picture, settings, metadata, display, heat] {
            if (!SmallestShown()) {
                MyPanel->SetScoreView(view);
                ShowFigures(figures, display);
            }
            // 最小ファイル: libjpeg's figures and copy until the file scoring as these do is found.
            if (FEncoder->SmallestFile() && figures && figures->score) {
                FSmallest->Start({picture, *figures, settings, metadata, display, heat});
            }
        });
        // The third stage needs a score, the whole copy and a picture small enough. The two
        // distances are added to a copy of the figures; the map takes the place of the score's
        // when the heat is on and Butteraugli is its chosen source.
        if (!figures || !figures->score || copy.isNull() || run.stop.stop_requested() ||
            !butteraugli) {
            return;
        }
        const bool withMap = heat && butteraugliHeat;
        const auto distance =
            ComputeButteraugli(SeenOn(picture, display, GeneralPool()),
                               SeenOn(copy, display, GeneralPool()), GeneralPool(), withMap);
        if (!distance || run.stop.stop_requested()) {
            return;
        }
        QualityFigures measured = *figures;
        measured.butteraugliMax = distance->maxDistance;
        measured.butteraugliNorm3 = distance->norm3;
        if (withMap) {
            view.heat = heatImage(ButteraugliHeat(distance->distances), kButteraugliFullHeat);
            view.heatTitle = QStringLiteral("Butteraugli の距離");
        }
        run.Send([this, measured, display, view, withMap] {
            // By now the smallest file may have its own figures on show, and these distances were
            // measured on libjpeg's copy.
            if (SmallestShown()) {
                return;
            }
            if (withMap) {
                MyPanel->SetScoreView(view);
            }
            ShowFigures(measured, display);
        });
    });
}

// Takes an empty optional too and leaves its wording to FiguresText. The default palette ends the
// grey that RequestFigures set.
void TForm1::ShowFigures(const std::optional<QualityFigures>& figures, DisplaySize display) {
    const PictureFile& shown = MyPanel->ShownPicture();
    Label2->setPalette(QPalette());
    SetFiguresText(FiguresText(figures, shown.identity ? shown.identity->size : 0,
                               shown.pixels.size(), display));
    emit FiguresShown(static_cast<quint32>(TrackBar1->value()));
}

// Decides which file the window speaks of, the one found or libjpeg's. Menu choice, result and
// slider must agree, so a result for quality 80 does not count at 81. FEncoder is tested first
// because the label is written before that menu exists.
bool TForm1::SmallestShown() const {
    return FEncoder && FEncoder->SmallestFile() && FSmallest->Result() &&
           FSmallest->Result()->quality == TrackBar1->value();
}

// Finished also comes without a result; libjpeg's copy and figures then stay, and the label alone
// is renewed. Otherwise copy, score view and figures change together, so that panel and label
// speak of the same file.
void TForm1::ShowSmallest() {
    if (!SmallestShown()) {
        ShowLabel2();
        return;
    }
    const SmallestFileView::Found& found = *FSmallest->Result();
    MyPanel->SetFileCopy(found.quality, found.copy);
    MyPanel->SetScoreView(found.score);
    ShowFigures(found.figures, FDisplay->Display());
}

void TForm1::SetFiguresText(const LabelText& text) {
    // Empty text has no figures to wait for, so the grey is taken off here.
    if (text.forms.isEmpty()) {
        Label2->setPalette(QPalette());
    }
    Label2Figures = text;
    ShowLabel2();
}

// Rebuilds the label and its tooltip from the present state instead of patching the old text, so a
// caller changes the state first and then calls this. It needs MyPanel, but can run before
// FEncoder exists.
void TForm1::ShowLabel2() {
    const PictureFile& shown = MyPanel->ShownPicture();
    ViewNotes view;
    view.fileDeleted = MyPanel->FileDeleted();
    if (!shown.pixels.isNull()) {
        view.damageNote = DamageNote(shown.problem);
        view.damageToolTip = DamageToolTip(shown.problem);
    }
    view.copyOutside = !MyPanel->CopyVisible();
    if (MyPanel->Inspecting()) {
        view.zoom = MyPanel->Zoom();
        if (const ScoreView* score = MyPanel->CurrentScore(); score && MyPanel->ShowsWorstTile()) {
            view.worstTileScore = score->worstTileScore;
        }
        view.original = MyPanel->ShowsOriginal();
        view.differenceGain = MyPanel->ShowsDifference() ? MyPanel->DifferenceGain() : 0;
    }
    view.settings = SettingsShortName(MyPanel->Settings());
    view.smallest = FEncoder && FEncoder->SmallestFile() && !shown.pixels.isNull();
    if (SmallestShown()) {
        const SmallestFound& smallest = FSmallest->Result()->smallest;
        view.smallestRecipe = RecipeText(smallest.recipe);
        if (smallest.standard && smallest.standard->bytes > 0) {
            // Measured against libjpeg's file: 80,000 bytes instead of 100,000 gives -20, so a
            // smaller file has a negative number. Without such a file, or with one of 0 bytes, the
            // branch below gives 0 and avoids the division.
            view.smallestSaving = 100.0 * double(smallest.chosen.bytes - smallest.standard->bytes) /
                                  double(smallest.standard->bytes);
        } else {
            view.smallestSaving = 0;
        }
    }
    const LabelNotes notes = NotesOf(view);
    QStringList prefixes = notes.prefixes;
    QString toolTip = Label2Figures.toolTip;
    // Puts a note on top of what is there, so the last one added is read first. With figures F,
    // notes A and B and a saved line S, the tooltip reads S, B, A, F with an empty line between
    // them.
    const auto before = [&toolTip](const QString& note) {
        toolTip = note + (toolTip.isEmpty() ? QString() : QStringLiteral("\n\n") + toolTip);
    };
    for (const QString& note : notes.toolTipNotes) {
        before(note);
    }
    QStringList forms = Label2Figures.forms;
    if (!SavedNote.isEmpty()) { // for a few seconds after a save, in place of the rest
        forms = SavedNote;
        prefixes.clear();
    }
    if (!LastSaved.isEmpty()) {
        before(LastSaved);
    }
    const QFontMetrics metrics = Label2->fontMetrics();
    // Candidates are measured with the label's own font, so the form chosen fits as it will be
    // drawn. A change of width needs a new call, which resizeEvent makes.
    Label2->setText(FittedLabel(prefixes, forms, Label2->width(), [&](const QString& text) {
        return metrics.horizontalAdvance(text);
    }));
    if (!shown.pixels.isNull() && shown.jpegQuality) {
        toolTip += QStringLiteral("\n\n") + SourceQualityText(*shown.jpegQuality);
    }
    Label2->setToolTip(toolTip);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (Centred) {
        return;
    }
    Centred = true;
    if (const QScreen* display = screen()) {
        const QRect desktop = display->availableGeometry();
        const QSize outer = frameGeometry().size();
        const QRect whole = display->geometry();
        // Centred on the whole screen, but not left of or above its free area. A frame 800 wide on
        // 1920 starts at 560; one 1200 high on 1080 would start at -60, and desktop.top() then
        // keeps its title bar in reach. Later shows leave the window where the user moved it.
        move(std::max(whole.x() + (whole.width() - outer.width()) / 2, desktop.left()),
             std::max(whole.y() + (whole.height() - outer.height()) / 2, desktop.top()));
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (MyPanel) {
        // Uses the margins taken in FormCreate, so the panel keeps its distance to the four edges.
        MyPanel->setGeometry(rect() - MyPanelAnchors);
    }
    // Label2 stretches with the window, in the longest form that fits.
    Label2->resize(std::max(0, width() - Label2->x() - Label2RightMargin), Label2->height());
    ShowLabel2();
}

// Cuts at the last slash: "/a/b.png" gives "/a". "/b.png" gives "/" and not an empty text, and a
// name without a slash gives an empty one, which Button1Click takes as no folder chosen yet.
QString ExtractFileDir(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return {};
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}
