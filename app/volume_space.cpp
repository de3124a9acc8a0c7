/*
 * Reads a folder's volume space through QStorageInfo and converts its free bytes into the GiB
 * figure the window shows.
 */
#include "volume_space.h"

#include <QStorageInfo>

std::optional<VolumeSpace> readVolumeSpace(const QString& folder) {
    QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady()) return std::nullopt;
    return VolumeSpace{info.bytesAvailable(), info.bytesTotal()};
}

std::optional<double> freeGiB(const std::optional<VolumeSpace>& space) {
    // Free space below one byte counts as unknown. Otherwise 2147483648 free bytes divide to 2.0.
    if (!space || space->bytesAvailable < 1) return std::nullopt;
    return static_cast<double>(space->bytesAvailable) / 1073741824.0;
}
