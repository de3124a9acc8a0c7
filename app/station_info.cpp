/*
 * Copies the core's fixed-size station record into Qt types.
 */
#include "station_info.h"

#include <PhantomBridge.h>

#include <cstring>

StationInfo StationInfo::fromCore(const PhantomStationInfo& info) {
    StationInfo out;
    // strnlen stops at the array's end, so a name that fills the buffer without a terminator is
    // still read within bounds.
    out.model = QString::fromUtf8(info.model,
                                  static_cast<qsizetype>(strnlen(info.model, sizeof info.model)));
    out.serial = info.serial;
    out.magId = QString::fromUtf8(info.magId,
                                  static_cast<qsizetype>(strnlen(info.magId, sizeof info.magId)));
    // The core's sizes are divided by 1048576 (2^20).
    out.magSizeGB = static_cast<double>(info.magSize) / 1048576.0;
    out.magUsedGB = static_cast<double>(info.magUsed) / 1048576.0;
    return out;
}
