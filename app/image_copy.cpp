#include "image_copy.h"

QImage rgbaImageCopy(const uchar* rgba, qsizetype length, int width, int height) {
    if (rgba == nullptr || width < 1 || height < 1) return {};
    const qint64 needed = qint64(width) * height * 4;
    if (needed > length || needed > (qint64(1) << 31)) return {};
    // Copied out of the core's buffer; the fourth byte is not alpha, and this format wants
    // it at 255.
    QImage image = QImage(rgba, width, height, width * 4, QImage::Format_RGBX8888).copy();
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 0xFF;
    }
    return image;
}
