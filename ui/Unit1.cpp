#include "Unit1.h"

#include "Fidelity.h"
#include "ImageService.h"
#include "JpegReencoding.h"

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
#include <QtConcurrent>
#include <QtMath>

#include <cmath>

namespace {
constexpr int kGapBetweenPictures = 10;
// Views at least this large are coded as strips on all cores.
constexpr qint64 kParallelCopyPixels = 250'000;
} // namespace

// ---------------------------------------------------------------------------------------------
// TMyPanel

TMyPanel::TMyPanel(QWidget* AOwner)
    : QWidget(AOwner), FImageFilePath(), FJPEGQuality(100),
      FReader(new QFutureWatcher<PictureFile>(this)) {
    connect(FReader, &QFutureWatcher<PictureFile>::finished, this, &TMyPanel::FinishReading);

    setFocusPolicy(Qt::ClickFocus);
    setToolTip(QStringLiteral(
        "Ctrl+ホイール、Ctrl+＋ / Ctrl+－: 拡大・縮小（100〜1600%、縮小は全体表示まで）\n"
        "ドラッグ、ホイール、Ctrl+矢印: 移動（Ctrl+Home / Ctrl+End: 左上・右下の端へ）\n"
        "Ctrl+0: 元の表示（原寸で左右に並べる）に戻す\n"
        "Space を押している間: 右側に元の画像を表示（A/B 切り替え）\n"
        "D: 差分表示の切り替え（[ と ] で倍率 ×1〜×16、黒は同一）\n"
        "G: 8×8 ブロックの格子（400% 以上）"));
    // Zoom keys work wherever the focus is in the window, the slider included.
    auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    const auto centre = [this] { return QPointF(width() / 4.0, height() / 2.0); };
    shortcut(QKeySequence::ZoomIn, [this, centre] { ZoomBy(1, centre()); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this, centre] { ZoomBy(1, centre()); });
    shortcut(QKeySequence::ZoomOut, [this, centre] { ZoomBy(-1, centre()); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { ShowSeedView(); });
}

void TMyPanel::SetImageFilePath(const QString& Value) {
    if (!QFileInfo(Value).isFile()) {
        return;
    }
    FImageFilePath = Value;
    update();
}

void TMyPanel::SetJPEGQuality(quint32 Value) {
    if (Value == FJPEGQuality) {
        return;
    }
    FJPEGQuality = Value;
    if (!FImageFilePath.isEmpty()) {
        update();
    }
}

bool TMyPanel::ShowsCurrentFile() const {
    return FImageFilePath.isEmpty() ||
           (!FReading && FShown.identity == IdentifyFile(FImageFilePath));
}

void TMyPanel::StartReading(const FileIdentity& identity) {
    if (FReading == identity) {
        return;
    }
    FReading = identity;
    // A newer choice replaces the watched read; an older one still running is ignored.
    FReader->setFuture(QtConcurrent::run(ReadPictureFile, identity.path));
}

void TMyPanel::FinishReading() {
    QFuture<PictureFile> future = FReader->future();
    if (future.resultCount() == 0) {
        return;
    }
    PictureFile read = future.takeResult(); // the future keeps no share of the pixels
    if (!FReading || read.identity != FReading) {
        // The file changed while it was read: read it again at the next paint.
        FReading.reset();
        update();
        return;
    }
    FReading.reset();
    FShown = std::move(read);
    View(); // keep the inspection view inside the new picture
    update();
    emit PictureChanged();
}

void TMyPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}

void TMyPanel::Paint(QPainter& painter) {
    // The white background is filled by the widget itself (autoFillBackground).
    if (FImageFilePath.isEmpty()) {
        return;
    }
    const std::optional<FileIdentity> identity = IdentifyFile(FImageFilePath);
    if (!identity) {
        if (FShown.identity) {
            FShown = {}; // the file has gone: nothing to draw
            emit PictureChanged();
        }
        return;
    }
    if (FShown.identity != identity) {
        StartReading(*identity);
    }
    const QImage& picture = FShown.pixels;
    if (picture.isNull()) {
        return;
    }
    // Drawing happens in device pixels, so that one picture pixel covers exactly one screen
    // pixel on high-DPI screens.
    const qreal ratio = devicePixelRatioF();
    painter.scale(1 / ratio, 1 / ratio);
    const QSize panel = (QSizeF(size()) * ratio).toSize();
    if (FView.Active()) {
        PaintInspection(painter, picture);
    } else {
        PaintSeedView(painter, picture, panel);
    }
}

QImage TMyPanel::CopyOf(const QImage& picture, const QRect& visible, QRect& part) {
    // Nothing is shown that the whole picture's encoding would not give: a picture too large
    // for JPEG has no copy, even where a part of it would fit.
    if (visible.isEmpty() || FJPEGQuality > 100 || picture.width() > kJpegMaxDimension ||
        picture.height() > kJpegMaxDimension) {
        return {};
    }
    // The last copy still serves when it was made at this quality from this picture and
    // covers what is needed now (zooming in, flipping, toggling the grid or difference).
    const bool reusable = FLastCopy.quality == FJPEGQuality &&
                          FLastCopy.picture == picture.cacheKey() &&
                          FLastCopy.exact.contains(visible);
    if (!reusable) {
        const int quality = static_cast<int>(FJPEGQuality);
        if (static_cast<qint64>(visible.width()) * visible.height() >= kParallelCopyPixels) {
            FLastCopy = {ExactJpegCopy(picture, quality, visible), visible, visible.topLeft(),
                         picture.cacheKey(), FJPEGQuality};
        } else {
            // Only the visible part is encoded, grown just enough to give the very pixels a
            // whole-picture encoding would.
            const QRect encoded = JpegEncodeRectFor(visible, picture.size());
            FLastCopy = {FRoundTrip.RoundTrip(picture, quality, encoded), visible,
                         encoded.topLeft(), picture.cacheKey(), FJPEGQuality};
        }
    }
    part = visible.translated(-FLastCopy.origin);
    return FLastCopy.pixels;
}

void TMyPanel::PaintSeedView(QPainter& painter, const QImage& picture, const QSize& panel) {
    const QRect shown = picture.rect() & QRect(QPoint(0, 0), panel);
    painter.drawImage(QPoint(0, 0), picture, shown);
    const int copyLeft = picture.width() + qRound(kGapBetweenPictures * devicePixelRatioF());
    const QRect visible = picture.rect() & QRect(0, 0, panel.width() - copyLeft, panel.height());
    QRect part;
    const QImage copy = visible.isEmpty() ? QImage() : CopyOf(picture, visible, part);
    if (!copy.isNull()) {
        painter.drawImage(QPoint(copyLeft, 0), copy, part);
    }
}

InspectionView& TMyPanel::View() {
    const qreal ratio = devicePixelRatioF();
    FView.SetGeometry((QSizeF(size()) * ratio).toSize(), qRound(kGapBetweenPictures * ratio),
                      FShown.pixels.size());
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
    auto target = [&](const QRect& viewportRect) {
        return QRectF(viewportRect.left() + (visible.left() - origin.x()) * zoom,
                      viewportRect.top() + (visible.top() - origin.y()) * zoom,
                      visible.width() * zoom, visible.height() * zoom);
    };
    // Nearest neighbour from 100 %: every picture pixel a crisp square. Smooth below.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
    QRect copyPart = visible;
    QImage copy = picture; // Space held: the picture itself in place of its copy
    if (!FFlip) {
        copy = CopyOf(picture, visible, copyPart);
        if (FDifference && !copy.isNull()) {
            copy = AmplifiedDifference(picture.copy(visible), copy.copy(copyPart), FDifferenceGain);
            copyPart = copy.rect();
        }
    }
    const std::pair<QRect, std::pair<const QImage*, QRect>> sides[] = {{left, {&picture, visible}},
                                                                       {right, {&copy, copyPart}}};
    for (const auto& [viewportRect, source] : sides) {
        const auto& [image, part] = source;
        const QRectF area = target(viewportRect);
        painter.save();
        painter.setClipRect(viewportRect);
        if (!image->isNull()) {
            painter.drawImage(area, *image, part);
        }
        if (FGrid && zoom >= 4) {
            painter.setPen(QPen(QColor(0, 170, 255, 150), 0));
            for (int x = (visible.left() + 7) / 8 * 8; x <= visible.right() + 1; x += 8) {
                const qreal at = area.left() + (x - visible.left()) * zoom;
                painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
            }
            for (int y = (visible.top() + 7) / 8 * 8; y <= visible.bottom() + 1; y += 8) {
                const qreal at = area.top() + (y - visible.top()) * zoom;
                painter.drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
            }
        }
        painter.restore();
    }
}

void TMyPanel::ZoomBy(int steps, QPointF at) {
    View().ZoomBy(steps, at * devicePixelRatioF());
    update();
}

void TMyPanel::PanBy(QPointF panelDistance) {
    View().PanBy(panelDistance * devicePixelRatioF());
    update();
}

void TMyPanel::ShowSeedView() {
    FView.Leave();
    FFlip = FDifference = FGrid = false;
    update();
}

void TMyPanel::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const QSizeF quarter = QSizeF(View().ViewportSize()) / devicePixelRatioF() / 4;
    switch (event->key()) {
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) {
            FView.Enter();
            FFlip = true;
            update();
        }
        return;
    case Qt::Key_D:
        FView.Enter();
        FDifference = !FDifference;
        update();
        return;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        FDifferenceGain = std::clamp(event->key() == Qt::Key_BracketRight ? FDifferenceGain * 2
                                                                          : FDifferenceGain / 2,
                                     1, 16);
        update();
        return;
    case Qt::Key_G:
        FView.Enter();
        FGrid = !FGrid;
        update();
        return;
    default:
        break;
    }
    if (ctrl) {
        switch (event->key()) {
        case Qt::Key_Left:
            PanBy(QPointF(quarter.width(), 0));
            return;
        case Qt::Key_Right:
            PanBy(QPointF(-quarter.width(), 0));
            return;
        case Qt::Key_Up:
            PanBy(QPointF(0, quarter.height()));
            return;
        case Qt::Key_Down:
            PanBy(QPointF(0, -quarter.height()));
            return;
        case Qt::Key_Home:
            View().SetView(FView.Zoom(), QPointF(0, 0));
            update();
            return;
        case Qt::Key_End:
            View().SetView(FView.Zoom(), QPointF(FShown.pixels.width(), FShown.pixels.height()));
            update();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void TMyPanel::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        FFlip = false;
        update();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TMyPanel::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // A notch is 120; finer wheels add up to whole zoom steps.
        FWheelZoom += event->angleDelta().y();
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
        PanBy(distance);
    }
    event->accept();
}

void TMyPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        View().BeginDrag(event->position() * devicePixelRatioF());
    }
    QWidget::mousePressEvent(event);
}

void TMyPanel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        View().DragTo(event->position() * devicePixelRatioF());
        update();
    }
}

void TMyPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    View(); // the view stays inside the picture as the viewports change
}

// ---------------------------------------------------------------------------------------------
// TForm1

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), OpenPictureDialog1(nullptr),
      Figures(new QFutureWatcher<std::optional<QualityFigures>>(this)),
      NewestFigures(std::make_shared<std::atomic<int>>(0)) {
    // System menu and close box only; the border stays resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setupUi(this);
    OpenPictureDialog1 = new TOpenPictureDialog(this);
    OpenPictureDialog1->setObjectName("OpenPictureDialog1");
    FormCreate();

    // Beyond the designed window: the figures of the quality, and opening by drag and drop.
    Label2RightMargin = width() - Label2->geometry().right() - 1;
    connect(MyPanel, &TMyPanel::PictureChanged, this, &TForm1::RequestFigures);
    connect(Figures, &QFutureWatcherBase::finished, this, &TForm1::ShowFigures);
    setAcceptDrops(true);
}

void TForm1::FormCreate() {
    setWindowTitle(QStringLiteral("GDI+  JPEG 画像の品質設定"));

    MyPanel = new TMyPanel(this);
    MyPanel->setObjectName("MyPanel");
    MyPanel->setGeometry(5, 35, width() - 10, height() - 35 - 5);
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
    if (!OpenPictureDialog1->Execute()) {
        return;
    }
    MyPanel->SetImageFilePath(OpenPictureDialog1->FileName);
    OpenPictureDialog1->InitialDir = ExtractFileDir(MyPanel->ImageFilePath());
}

void TForm1::OpenPictureFile(const QString& path) {
    const QString before = MyPanel->ImageFilePath();
    MyPanel->SetImageFilePath(QFileInfo(path).absoluteFilePath());
    if (MyPanel->ImageFilePath() != before) {
        OpenPictureDialog1->InitialDir = ExtractFileDir(MyPanel->ImageFilePath());
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile()) {
        OpenPictureFile(urls.first().toLocalFile());
        event->acceptProposedAction();
    }
}

void TForm1::TrackBar1Change() {
    if (!MyPanel) {
        return;
    }
    MyPanel->SetJPEGQuality(static_cast<quint32>(TrackBar1->value()));
    Label1->setText(QString::number(TrackBar1->value()));
    Label1->adjustSize();
    RequestFigures();
}

void TForm1::RequestFigures() {
    const int request = ++*NewestFigures;
    const PictureFile& shown = MyPanel->ShownPicture();
    if (MyPanel->ImageFilePath().isEmpty() || !shown.identity) {
        Figures->setFuture({});
        SetFiguresText({});
        return;
    }
    if (shown.pixels.isNull()) {
        Figures->setFuture({});
        SetFiguresText(UnreadablePictureText());
        return;
    }
    // The old figures stay, greyed, until the new ones are ready.
    QPalette palette = Label2->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    Label2->setPalette(palette);
    const int quality = TrackBar1->value();
    Figures->setFuture(
        QtConcurrent::run([picture = shown.pixels, quality, fileBytes = shown.identity->size,
                           newest = NewestFigures, request] {
            return ComputeQualityFigures(picture, quality, fileBytes,
                                         [&] { return newest->load() != request; });
        }));
}

void TForm1::ShowFigures() {
    QFuture<std::optional<QualityFigures>> future = Figures->future();
    if (future.resultCount() == 0) {
        return;
    }
    const std::optional<QualityFigures> figures = future.takeResult();
    if (!figures || figures->quality != TrackBar1->value()) {
        return; // a newer request is on its way
    }
    Label2->setPalette(QPalette());
    SetFiguresText(FiguresText(*figures));
    emit FiguresShown(static_cast<quint32>(figures->quality));
}

void TForm1::SetFiguresText(const LabelText& text) {
    if (text.text.isEmpty()) {
        Label2->setPalette(QPalette());
    }
    FiguresShownText = text.text;
    Label2->setToolTip(text.toolTip);
    Label2->setText(
        Label2->fontMetrics().elidedText(FiguresShownText, Qt::ElideRight, Label2->width()));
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
        move(std::max(whole.x() + (whole.width() - outer.width()) / 2, desktop.left()),
             std::max(whole.y() + (whole.height() - outer.height()) / 2, desktop.top()));
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (MyPanel) {
        MyPanel->setGeometry(rect() - MyPanelAnchors);
    }
    // Label2 stretches with the window, eliding what no longer fits.
    Label2->resize(std::max(0, width() - Label2->x() - Label2RightMargin), Label2->height());
    Label2->setText(
        Label2->fontMetrics().elidedText(FiguresShownText, Qt::ElideRight, Label2->width()));
}

QString ExtractFileDir(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return {};
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}
