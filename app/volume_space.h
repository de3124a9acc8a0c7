// Free space of the volume that holds a folder.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Free space of a volume as the download check reads it.
struct VolumeSpace {
    qint64 bytesAvailable = 0;  // free bytes the user may write
    qint64 bytesTotal = 0;      // capacity; 0 or less when unknown
};

// The volume of FOLDER through QStorageInfo; none when it cannot be read. It may block on
// a slow or unreachable volume: call it off the main thread.
std::optional<VolumeSpace> readVolumeSpace(const QString& folder);

// Free space in units of 2^30 bytes as the window shows it: none when unknown or when
// nothing is free.
std::optional<double> freeGiB(const std::optional<VolumeSpace>& space);
