// Prints one line per file named on the command line: a hash of the pixels LoadPicture
// gives. Run twice with different MALLOC_PERTURB_ heap fills, the lines must agree:
// otherwise some pixel came from memory the decoder never wrote.
#include "PictureFiles.h"

#include <QCryptographicHash>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QImage picture = LoadPicture(QString::fromLocal8Bit(argv[i]));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int y = 0; y < picture.height(); ++y) {
            hash.addData(QByteArrayView(picture.constScanLine(y), picture.width() * 4));
        }
        std::printf("%s %dx%d %s\n", argv[i], picture.width(), picture.height(),
                    hash.result().toHex().constData());
    }
    return 0;
}
