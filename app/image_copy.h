// Pictures made from the core's RGBA buffers.
#pragma once

#include <QImage>

// A picture from RGBA bytes (the fourth byte ignored), copied out of the buffer; null on
// bad sizes. Touches no state: callable from any thread.
QImage rgbaImageCopy(const uchar* rgba, qsizetype length, int width, int height);
