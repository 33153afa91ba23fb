#pragma once

#include "ui_Unit1.h"

#include <QFileDialog>
#include <QWidget>

#include <functional>

class QLabel;

// Shows the picture at `ImageFilePath` at its own size at the top-left corner and, 10 px to
// its right, the same picture after a JPEG round trip at `JPEGQuality`. Nothing is scaled;
// whatever does not fit is cut off by the panel's edges.
class TMyPanel : public QWidget {
    Q_OBJECT
public:
    explicit TMyPanel(QWidget* AOwner);

    const QString& ImageFilePath() const { return FImageFilePath; }
    quint32 JPEGQuality() const { return FJPEGQuality; }

    // Takes `Value` only when it names an existing file (not a folder), and repaints even
    // when it is the path already shown.
    void SetImageFilePath(const QString& Value);
    // Always stores the quality, so the first picture is drawn at the slider's value;
    // repaints only when a picture is set and the value changed.
    void SetJPEGQuality(quint32 Value);

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void Paint(QPainter& painter);

private:
    QString FImageFilePath;
    quint32 FJPEGQuality = 100;
};

// The open-file dialog with a preview pane. Its settings are written like the classic
// picture dialog's: `Filter` as "caption|*.a;*.b", `InitialDir`, and `FileName` after
// `Execute`.
class TOpenPictureDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPictureDialog(QWidget* AOwner);

    QString InitialDir;
    QString Filter;
    QString FileName;

    // Runs the dialog; true when the user chose a file. Tests may replace `Run` with a
    // function that plays the user's part.
    bool Execute();
    std::function<bool(TOpenPictureDialog&)> Run;

    // "caption|*.png;*.jpg" pairs as Qt name filters, matching any letter case.
    static QStringList QtNameFilters(const QString& filter);

protected:
    void done(int result) override;

private:
    void ShowPreview(const QString& path);

    QLabel* Preview;
};

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    TOpenPictureDialog* OpenPictureDialog1;

public slots:
    void FormCreate();
    void Button1Click();
    void TrackBar1Change();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TMyPanel* MyPanel = nullptr;
    QMargins MyPanelAnchors; // distances kept to the window's edges on resize
    bool Centred = false;
};

// Everything before the last path delimiter: "/a/b.png" -> "/a", "/b.png" -> "/",
// "b.png" -> "".
QString ExtractFileDir(const QString& path);
