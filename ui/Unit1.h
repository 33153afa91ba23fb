#pragma once

#include "DifferenceImage.h"
#include "FiguresText.h"
#include "HeatMap.h"
#include "InspectionView.h"
#include "Keys.h"
#include "NewestJob.h"
#include "OpenPictureDialog.h"
#include "PictureDocument.h"
#include "QualityFigures.h"
#include "WorkerPools.h"
#include "ui_Unit1.h"

#include <QAction>
#include <QTimer>
#include <QWidget>

#include <map>

class BatchWindow;
class CurveWindow;
class DisplayMenu;
class EncoderMenu;
class JpegSaver;
class SmallestFileView;

// Shows the picture at `ImageFilePath` at its own size at the top-left corner and, 10 px to
// its right, the same picture after a JPEG round trip at `JPEGQuality`. Nothing is scaled;
// whatever does not fit is cut off by the panel's edges.
//
// The panel draws and takes the user's input; what it shows comes from its document (the
// file, its decoded pixels, the copy of the part in view), which reads the file on a worker
// and again when it changes on disk. Until a read is done the panel keeps showing what it
// showed before. Only the part of the copy that is visible is coded, with exactly the pixels
// a whole-picture encoding would give.
class TMyPanel : public QWidget {
    Q_OBJECT
public:
    explicit TMyPanel(QWidget* AOwner);

    const QString& ImageFilePath() const { return FDocument->Path(); }
    quint32 JPEGQuality() const { return FJPEGQuality; }

    // Takes `Value` only when it names an existing file (not a folder), and repaints even
    // when it is the path already shown.
    void SetImageFilePath(const QString& Value);
    // Always stores the quality, so the first picture is drawn at the slider's value;
    // repaints only when a picture is set and the value changed.
    void SetJPEGQuality(quint32 Value);

    // The encoder settings the copy is drawn with (the defaults until changed).
    const JpegSettings& Settings() const { return FSettings; }
    void SetJpegSettings(const JpegSettings& settings);
    // While the quality is `quality`, the copy drawn is `copy` (of the picture shown), the
    // decode of a file made another way (the smallest file), in place of libjpeg's own; a null
    // copy: libjpeg's again.
    void SetFileCopy(int quality, QImage copy);
    bool ShowsFileCopy() const;

    // True once the picture on screen is the current content of `ImageFilePath`'s file
    // (or there is no path): nothing is left to read.
    bool ShowsCurrentFile() const { return FDocument->Current(); }

    // The picture on screen, flattened onto white, and the file it was read from.
    const PictureFile& ShownPicture() const { return FDocument->Picture(); }
    PictureDocument* Document() const { return FDocument; }
    bool FileDeleted() const { return FDocument->FileDeleted(); }

    // The inspection view: two equal viewports 10 px apart, the picture on the left and its
    // copy on the right, showing the same region at the same zoom. Zooming or panning enters
    // it; ShowSeedView returns to the picture and copy side by side at their own size.
    bool Inspecting() const { return FView.Active(); }
    double Zoom() const { return FView.Zoom(); }          // 1.0 = 100 %
    QPointF ViewOrigin() const { return FView.Origin(); } // picture point at the viewports' corner
    void ZoomBy(int steps, QPointF at); // `at`: a point of the panel, in logical units
    void PanBy(QPointF panelDistance);  // logical units, as a drag moves
    void ShowSeedView();
    bool ShowsDifference() const { return FDifference; }
    int DifferenceGain() const { return FDifferenceGain; }
    bool ShowsGrid() const { return FGrid; }
    bool ShowsOriginal() const { return FFlip; } // Space held
    bool ShowsHeat() const { return FHeat; }
    bool HeatFromButteraugli() const { return FButteraugliHeat; }
    // The worst tile is outlined (with the heat map, or once W went there).
    bool ShowsWorstTile() const { return FShowWorst; }
    // The score's heat map and worst tile of the copy at a quality, once computed.
    void SetScoreView(ScoreView view);
    // Of the copy on screen; null when not (yet) known.
    const ScoreView* CurrentScore() const;

    // What the view's keys do (see Keys.h): Space held, D, [ and ], G, Ctrl+arrows,
    // Ctrl+Home and Ctrl+End.
    void SetFlip(bool on); // the right viewport shows the picture itself
    // Space held shows the original: true when `event` (a press, or a release) is Space's and
    // was taken, the panel's own or handed on by the window.
    bool TakeSpace(const QKeyEvent& event, bool pressed);
    void ToggleDifference();
    void ChangeDifferenceGain(int direction); // x1 .. x16, doubling or halving
    void ToggleGrid();                        // from 400 %: zooms there when below
    void ToggleHeat();                        // H: the heat map over the copy
    void ToggleHeatSource(); // Shift+H: that map from Butteraugli's distances, or the score's
    void ShowWorstTile();    // W: centres the worst tile, outlined; again: not
    void PanByViewportQuarters(int across, int down);
    void ShowCorner(bool farCorner);
    // What a key of the view (Keys.h) does.
    void RunViewCommand(KeyCommand command);

    // In the seed view: whether any part of the copy lies inside the panel.
    bool CopyVisible() const;
    // The split view at the largest zoom that shows the picture and its copy whole.
    void ShowWholeSideBySide();

signals:
    // The picture on screen was replaced (a new file was read, or the file went away).
    void PictureChanged();
    // The view changed: zoom, pan, mode, or the panel's size.
    void ViewChanged();
    // A double-click asks for the picture and its copy to be fitted in view.
    void FitRequested();
    // The heat map was turned on and is not there for the copy on screen.
    void HeatMapWanted();

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void Paint(QPainter& painter);
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void DocumentChanged(PictureDocument::Change what);
    void ViewChangedBy(); // repaints and tells
    // Something the copy depends on changed: asks the document for the copy now in view.
    void CopyWanted();
    // The copy the view shows now: the picture pixels in view, at the quality and settings.
    PictureDocument::CopyRequest WantedCopy();
    // What there is to draw of it: the file's copy given, or the document's.
    PictureDocument::CopyView CopyInView();
    int GapInDevicePixels() const;
    void PaintSeedView(QPainter& painter, const QImage& picture);
    void PaintInspection(QPainter& painter, const QImage& picture);
    // The inspection view, measured for the panel's and the picture's current sizes.
    InspectionView& View();

    PictureDocument* FDocument; // holds the picture path
    quint32 FJPEGQuality = 100;
    JpegSettings FSettings;
    QImage FFileCopy; // SetFileCopy's, for FFileCopyQuality
    int FFileCopyQuality = -1;

    InspectionView FView;
    int FWheelZoom = 0;       // Ctrl+wheel turn not yet a whole zoom step (1/8 degrees)
    bool FFlip = false;       // Space held: the right viewport shows the picture itself
    bool FDifference = false; // the right viewport shows the amplified difference
    int FDifferenceGain = 4;
    DifferenceImage FDifferenceImage{this, GeneralPool(), [this] { update(); }};
    bool FGrid = false;                      // 8x8 block grid over both viewports, from 400 %
    bool FHeat = false;                      // the heat map over the copy
    bool FButteraugliHeat = false;           // ... of Butteraugli's distances
    bool FShowWorst = false;                 // the worst tile outlined, after W
    std::map<KeyCommand, QAction*> FToggles; // the menu's switches, checked as the view is
    bool IsOn(KeyCommand toggle) const;      // a switch of the view (IsViewToggle), as it is
    ScoreView FScore;
    QPointF FPressedAt;
    bool FDragging = false; // the pointer went past the drag distance since the press
};

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // How long Label2 confirms a save before it shows the figures again.
    static constexpr int kSavedNoteMilliseconds = 5000;

    TOpenPictureDialog* OpenPictureDialog1;

    // Save and the encoder settings (the panel's context menu and keys), and the curve.
    EncoderMenu* Encoder() const { return FEncoder; }
    DisplayMenu* Display() const { return FDisplay; }
    JpegSaver* Saver() const { return FSaver; }
    CurveWindow* Curve() const { return FCurve; }
    SmallestFileView* Smallest() const { return FSmallest; } // 最小ファイル's search
    BatchWindow* Batch() const { return FBatch; }            // null until first opened
    // The batch window, made when first asked for, beside this one and in front.
    BatchWindow* ShowBatch();

    // Shows the picture file at `path` (relative to the working folder, or absolute), as a
    // choice in the dialog would: a program argument or a file dropped on the window. When
    // the path names no file to read, Label2 says why, and so does the answer.
    ReadProblem OpenPictureFile(const QString& path);
    // Label2 says that only one picture is shown (the program was given several).
    void TellOnePictureAtATime();

public slots:
    void FormCreate();
    void Button1Click();
    void TrackBar1Change();

signals:
    // Label2 now shows the figures of the whole picture at `quality`.
    void FiguresShown(quint32 quality);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    ReadProblem TellIfNotTaken(const QString& path);
    void RequestFigures();
    void ShowFigures(const std::optional<QualityFigures>& figures, DisplaySize display);
    // 最小ファイル: the file found for the slider's quality takes the place of libjpeg's.
    bool SmallestShown() const;
    void ShowSmallest();
    void SetFiguresText(const LabelText& text);
    void ShowLabel2(); // the figures, after a note on the view, in the form that fits
    // F or a double-click: grows the window, within the screen, until the picture and its
    // copy fit at their own size; when they cannot, the split view shows each whole.
    void FitPictures();
    JpegMetadata SavedMetadata() const; // what Save writes beside the pixels
    void RestartCurve();                // the curve of the shown picture, while it is shown
    void PlaceBeside(QWidget& window) const;

    TMyPanel* MyPanel = nullptr;
    QMargins MyPanelAnchors; // distances kept to the window's edges on resize
    int Label2RightMargin = 0;
    bool Centred = false;

    LabelText Label2Figures; // the figures' forms, before fitting
    QString LastSaved;       // where the last Save went
    QStringList SavedNote;   // Label2's forms saying so, for a few seconds after it
    QTimer SavedNoteTimer;
    EncoderMenu* FEncoder = nullptr;
    DisplayMenu* FDisplay = nullptr;
    JpegSaver* FSaver = nullptr;
    SmallestFileView* FSmallest = nullptr;
    CurveWindow* FCurve = nullptr;
    BatchWindow* FBatch = nullptr;
    NewestJob FFigures{this, GeneralPool()}; // the figures of the slider's quality
};

// Everything before the last path delimiter: "/a/b.png" -> "/a", "/b.png" -> "/",
// "b.png" -> "".
QString ExtractFileDir(const QString& path);
