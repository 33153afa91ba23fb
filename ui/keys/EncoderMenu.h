#pragma once

#include "JpegSettings.h"

#include <QObject>

#include <QString>

class QAction;
class QActionGroup;
class QWidget;

// The panel's context menu and its keys: save, the encoder settings people compare, the
// smallest file in their place, and whether a saved file keeps the source's EXIF. The settings last
// for the session.
class EncoderMenu : public QObject {
    Q_OBJECT
public:
    // The actions go on `panel`: its context menu lists them, their keys work in its window.
    explicit EncoderMenu(QWidget* panel);

    JpegSettings Settings() const;
    bool KeepMetadata() const;
    // "最小ファイル": the window shows, and saves, the smallest standard file that scores at
    // least what libjpeg's own file at the slider's quality scores (off at start).
    bool SmallestFile() const;

    QAction* Save;
    QAction* Lossless; // a JPEG source made smaller without loss

signals:
    void SettingsChanged();

private:
    QActionGroup* Subsampling;
    QAction* Optimize;
    QAction* Progressive;
    QAction* Smallest;
    QAction* Metadata;
};
