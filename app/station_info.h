// The connected station and its magazine.
#pragma once

#include <QMetaType>
#include <QString>

struct PhantomStationInfo;

struct StationInfo {
    QString model;
    qint64 serial = 0;
    QString magId;
    double magSizeGB = 0;  // the station's figure divided by 1,048,576
    double magUsedGB = 0;

    static StationInfo fromCore(const PhantomStationInfo& info);

    bool operator==(const StationInfo&) const = default;
};

Q_DECLARE_METATYPE(StationInfo)
