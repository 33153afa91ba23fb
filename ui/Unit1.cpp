#include "Unit1.h"

#include "Fidelity.h"
#include "ImageService.h"
#include "JpegReencoding.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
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
constexpr qint64 kParallelCopyPixels = 1'000'000;
constexpr QSize kPreviewSize(200, 200);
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
    if (FInspecting) {
        SetView(FZoom, FOrigin); // keep the view inside the new picture
    }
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
    if (FInspecting) {
        PaintInspection(painter, picture, panel);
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

QSize TMyPanel::ViewportSize() const {
    const qreal ratio = devicePixelRatioF();
    const int gap = qRound(kGapBetweenPictures * ratio);
    return QSize(std::max(1, (qRound(width() * ratio) - gap) / 2),
                 std::max(1, qRound(height() * ratio)));
}

void TMyPanel::PaintInspection(QPainter& painter, const QImage& picture, const QSize& panel) {
    const QSize viewport = ViewportSize();
    const QRect left(QPoint(0, 0), viewport);
    const QRect right(QPoint(panel.width() - viewport.width(), 0), viewport);

    // The picture pixels in view, and where they land in a viewport.
    const QRectF seen(FOrigin, QSizeF(viewport) / FZoom);
    const QRect visible = QRect(QPoint(qFloor(seen.left()), qFloor(seen.top())),
                                QPoint(qCeil(seen.right()) - 1, qCeil(seen.bottom()) - 1)) &
                          picture.rect();
    if (visible.isEmpty()) {
        return;
    }
    auto target = [&](const QRect& viewportRect) {
        return QRectF(viewportRect.left() + (visible.left() - FOrigin.x()) * FZoom,
                      viewportRect.top() + (visible.top() - FOrigin.y()) * FZoom,
                      visible.width() * FZoom, visible.height() * FZoom);
    };
    // Nearest neighbour from 100 %: every picture pixel a crisp square. Smooth below.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, FZoom < 1);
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
        if (FGrid && FZoom >= 4) {
            painter.setPen(QPen(QColor(0, 170, 255, 150), 0));
            for (int x = (visible.left() + 7) / 8 * 8; x <= visible.right() + 1; x += 8) {
                const qreal at = area.left() + (x - visible.left()) * FZoom;
                painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
            }
            for (int y = (visible.top() + 7) / 8 * 8; y <= visible.bottom() + 1; y += 8) {
                const qreal at = area.top() + (y - visible.top()) * FZoom;
                painter.drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
            }
        }
        painter.restore();
    }
}

namespace {
constexpr double kZoomSteps[] = {1, 2, 3, 4, 6, 8, 12, 16};

// The next zoom level from `zoom`, up or down; below 100 % it halves, down to `fit`.
double NextZoom(double zoom, int direction, double fit) {
    if (direction > 0) {
        if (zoom < 1) {
            return std::min(1.0, zoom * 2);
        }
        for (double step : kZoomSteps) {
            if (step > zoom) {
                return step;
            }
        }
        return kZoomSteps[std::size(kZoomSteps) - 1];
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
    return std::max(std::min(1.0, fit), zoom / 2);
}
} // namespace

void TMyPanel::EnterInspection() {
    if (!FInspecting) {
        FInspecting = true;
        FZoom = 1;
        FOrigin = QPointF(0, 0);
    }
}

void TMyPanel::SetView(double zoom, QPointF origin) {
    EnterInspection();
    FZoom = zoom;
    const QSizeF seen = QSizeF(ViewportSize()) / zoom;
    const QSize picture = FShown.pixels.size();
    QPointF farthest(std::max(0.0, picture.width() - seen.width()),
                     std::max(0.0, picture.height() - seen.height()));
    if (zoom >= 1) {
        // Whole picture pixels, so each is drawn as a full square; the last one fully in view.
        origin = QPointF(qRound(origin.x()), qRound(origin.y()));
        farthest = QPointF(qCeil(farthest.x()), qCeil(farthest.y()));
    }
    FOrigin = QPointF(std::clamp(origin.x(), 0.0, farthest.x()),
                      std::clamp(origin.y(), 0.0, farthest.y()));
    update();
}

void TMyPanel::ZoomBy(int steps, QPointF at) {
    EnterInspection();
    const QSize viewport = ViewportSize();
    const QSize picture = FShown.pixels.size();
    const double fit = picture.isEmpty() ? 1.0
                                         : std::min(double(viewport.width()) / picture.width(),
                                                    double(viewport.height()) / picture.height());
    double zoom = FZoom;
    for (int i = 0; i < std::abs(steps); ++i) {
        zoom = NextZoom(zoom, steps, fit);
    }
    // Keep the picture point under `at` where it is, in whichever viewport `at` lies.
    QPointF inViewport = at * devicePixelRatioF();
    if (inViewport.x() >= width() * devicePixelRatioF() - viewport.width()) {
        inViewport.rx() -= width() * devicePixelRatioF() - viewport.width();
    }
    const QPointF under = FOrigin + inViewport / FZoom;
    SetView(zoom, under - inViewport / zoom);
}

void TMyPanel::PanBy(QPointF panelDistance) {
    EnterInspection();
    SetView(FZoom, FOrigin - panelDistance * devicePixelRatioF() / FZoom);
}

void TMyPanel::ShowSeedView() {
    FInspecting = false;
    FZoom = 1;
    FOrigin = QPointF(0, 0);
    FFlip = FDifference = FGrid = false;
    update();
}

void TMyPanel::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const QSizeF quarter = QSizeF(ViewportSize()) / devicePixelRatioF() / 4;
    switch (event->key()) {
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) {
            EnterInspection();
            FFlip = true;
            update();
        }
        return;
    case Qt::Key_D:
        EnterInspection();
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
        EnterInspection();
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
            SetView(FZoom, QPointF(0, 0));
            return;
        case Qt::Key_End:
            SetView(FZoom, QPointF(FShown.pixels.width(), FShown.pixels.height()));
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
    const QPoint delta = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        if (delta.y() != 0) {
            // A notch is 120; finer wheels still step at least once per event.
            const int notches = delta.y() / 120;
            ZoomBy(notches != 0 ? notches : (delta.y() > 0 ? 1 : -1), event->position());
        }
    } else {
        // One notch moves 48 screen pixels; Shift turns vertical notches sideways.
        QPointF distance = QPointF(delta) / 120.0 * 48.0;
        if (event->modifiers() & Qt::ShiftModifier) {
            distance = QPointF(distance.y(), distance.x());
        }
        PanBy(distance);
    }
    event->accept();
}

void TMyPanel::mousePressEvent(QMouseEvent* event) {
    FDragFrom = event->position();
    QWidget::mousePressEvent(event);
}

void TMyPanel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        PanBy(event->position() - FDragFrom);
        FDragFrom = event->position();
    }
}

// ---------------------------------------------------------------------------------------------
// TOpenPictureDialog

TOpenPictureDialog::TOpenPictureDialog(QWidget* AOwner)
    : QFileDialog(AOwner),
      Run([](TOpenPictureDialog& dialog) { return dialog.exec() == QDialog::Accepted; }),
      Preview(new QLabel(this)),
      PreviewReader(new QFutureWatcher<std::pair<QString, QImage>>(this)) {
    // Qt's own dialog, so the preview pane can sit beside the file list.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::HideNameFilterDetails); // the filter shows its caption only
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile); // a typed name is accepted whether or not it exists
    setSizeGripEnabled(true);
    resize(820, 480); // room for the file list beside the preview

    Preview->setObjectName("Preview");
    Preview->setFixedSize(kPreviewSize);
    Preview->setAlignment(Qt::AlignCenter);
    Preview->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(Preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
    connect(this, &QFileDialog::currentChanged, this, &TOpenPictureDialog::ShowPreview);
    connect(PreviewReader, &QFutureWatcherBase::finished, this, &TOpenPictureDialog::FinishPreview);
}

QStringList TOpenPictureDialog::QtNameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split('|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            // File names are case-sensitive here, so "*.png" becomes "*.[pP][nN][gG]".
            QString anyCase;
            for (const QChar c : pattern) {
                anyCase += c.isLetter() ? QStringLiteral("[%1%2]").arg(c.toLower(), c.toUpper())
                                        : QString(c);
            }
            patterns << anyCase;
        }
        result << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return result;
}

bool TOpenPictureDialog::Execute() {
    setDirectory(InitialDir);
    setNameFilters(QtNameFilters(Filter));
    selectFile(QString());
    Preview->clear();
    if (!Run(*this)) {
        return false;
    }
    FileName = selectedFiles().value(0);
    return true;
}

void TOpenPictureDialog::done(int result) {
    // A name typed and confirmed with Enter can leave the name completer's popup open;
    // it would linger over the main window after the dialog has gone.
    for (auto* completer : findChildren<QCompleter*>()) {
        completer->popup()->hide();
    }
    QFileDialog::done(result);
}

void TOpenPictureDialog::ShowPreview(const QString& path) {
    Preview->clear();
    PreviewPath = path;
    if (!QFileInfo(path).isFile()) {
        return;
    }
    // Read on a worker, through the same bounded decoders as the panel: a large or hostile
    // file never stalls the dialog, and only the newest selection is shown.
    PreviewReader->setFuture(QtConcurrent::run([path] {
        const QImage picture = FlattenOntoWhite(LoadPicture(path));
        return std::pair{path, picture.isNull() ? QImage()
                                                : picture.scaled(kPreviewSize, Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation)};
    }));
}

void TOpenPictureDialog::FinishPreview() {
    QFuture<std::pair<QString, QImage>> future = PreviewReader->future();
    if (future.resultCount() == 0) {
        return;
    }
    const auto [path, picture] = future.takeResult();
    if (path == PreviewPath && !picture.isNull()) {
        Preview->setPixmap(QPixmap::fromImage(picture));
    }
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

namespace {
QString Kilobytes(qint64 bytes) {
    return bytes >= 1000000 ? QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 2)
                            : QStringLiteral("%1 KB").arg(bytes / 1e3, 0, 'f', 1);
}
QString Decibels(double psnr) {
    return std::isinf(psnr) ? QStringLiteral("∞ dB") : QStringLiteral("%1 dB").arg(psnr, 0, 'f', 1);
}
} // namespace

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
        SetFiguresText(QStringLiteral("画像を読み込めません"),
                       QStringLiteral("このファイルは画像として読み込めませんでした。"));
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
    if (!figures->encoded) {
        SetFiguresText(
            QStringLiteral("JPEG に変換できません"),
            QStringLiteral("この画像は JPEG にできません（幅と高さは 65535 画素まで）。"));
    } else {
        const QString share = figures->fileBytes > 0
                                  ? QStringLiteral("%1%").arg(
                                        100.0 * figures->jpegBytes / figures->fileBytes, 0, 'f', 0)
                                  : QStringLiteral("–");
        SetFiguresText(QStringLiteral("%1 · %2 · %3 bpp · %4 · %5")
                           .arg(Kilobytes(figures->jpegBytes), share)
                           .arg(figures->bitsPerPixel, 0, 'f', 2)
                           .arg(Decibels(figures->psnr))
                           .arg(figures->ssim, 0, 'f', 3),
                       QStringLiteral("画像全体を品質 %1 で JPEG にした結果\n"
                                      "サイズ: %2 バイト（%3、1 KB = 1000 バイト）\n"
                                      "元のファイル %4 バイトに対して: %5\n"
                                      "1 画素あたり: %6 ビット\n"
                                      "PSNR（RGB、白背景に合成した画像と比べて）: %7\n"
                                      "SSIM（輝度、8×8 の窓を 4 画素おきに平均）: %8")
                           .arg(figures->quality)
                           .arg(QLocale(QLocale::Japanese).toString(figures->jpegBytes),
                                Kilobytes(figures->jpegBytes))
                           .arg(QLocale(QLocale::Japanese).toString(figures->fileBytes), share)
                           .arg(figures->bitsPerPixel, 0, 'f', 3)
                           .arg(Decibels(figures->psnr))
                           .arg(figures->ssim, 0, 'f', 4));
    }
    emit FiguresShown(static_cast<quint32>(figures->quality));
}

void TForm1::SetFiguresText(const QString& text, const QString& toolTip) {
    if (text.isEmpty()) {
        Label2->setPalette(QPalette());
    }
    FiguresText = text;
    Label2->setToolTip(toolTip);
    Label2->setText(Label2->fontMetrics().elidedText(FiguresText, Qt::ElideRight, Label2->width()));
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
    Label2->setText(Label2->fontMetrics().elidedText(FiguresText, Qt::ElideRight, Label2->width()));
}

QString ExtractFileDir(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return {};
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}
