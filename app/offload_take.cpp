/*
 * Turns a catalogue take into what the core's offload records need: its identity, computed from
 * the name, the recorded catalogue fields, the byte size and the station's serial and magazine. It
 * also gives a file path in a folder that names no existing file, and a text for each download
 * result code.
 */
#include "offload_take.h"

#include <QFile>

#include <cstdio>

reelbay::TakeIdentity offloadIdentity(const CineClip& clip, const StationInfo& station) {
    PhantomStationInfo summary{};
    summary.serial = static_cast<int32_t>(station.serial);
    const QByteArray magazine = station.magId.toUtf8();
    // snprintf cuts a magazine ID longer than the field and ends it with a NUL; the
    // zero-initialised summary leaves every other field zero.
    std::snprintf(summary.magId, sizeof summary.magId, "%s", magazine.constData());
    return reelbay::take_identity(clip.name.toStdString(), offloadDetails(clip), clip.totalBytes,
                                  &summary);
}

PhantomClipDetails offloadDetails(const CineClip& clip) {
    PhantomClipDetails details{};
    details.width = static_cast<uint32_t>(clip.width);
    details.height = static_cast<uint32_t>(clip.height);
    details.frameRate = clip.frameRate;
    details.firstFrame = clip.firstFrame;
    details.lastFrame = clip.lastFrame;
    details.triggerSecs = clip.triggerSecs;
    details.exposureNs = clip.exposureNs;
    details.viewX = static_cast<int32_t>(clip.viewX);
    details.viewY = static_cast<int32_t>(clip.viewY);
    details.viewWidth = static_cast<int32_t>(clip.viewWidth);
    details.viewHeight = static_cast<int32_t>(clip.viewHeight);
    details.squeeze = clip.squeeze;
    details.displayAspect = clip.displayAspect;
    return details;
}

QString uniqueOffloadPath(const QString& folder, const QString& name) {
    // The name comes from the station: it may not leave the folder or name a folder.
    QString safe = name;
    // A separator would let the name reach another folder: "../x" becomes ".._x", which stays
    // inside FOLDER.
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
    safe.remove(QChar(0));
    // A name that is empty after this, or that names the folder itself or its parent, gets a fixed
    // one.
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QStringLiteral("CINE.cine");
    // The free-name rule is the engine's, the one every run uses.
    return QFile::decodeName(reelbay::unique_offload_path(QFile::encodeName(folder).toStdString(),
                                                          QFile::encodeName(safe).toStdString())
                                 .c_str());
}

// Codes not listed here come out as "error" and their number, so -3 gives "error -3".
QString downloadErrorText(int code) {
    switch (code) {
        case -1:
            return QStringLiteral("clip not found");
        case -2:
            return QStringLiteral("could not connect to the CineStation");
        case -5:
            return QStringLiteral("could not write the file");
        case -6:
            return QStringLiteral("transfer interrupted");
        case -8:
            return QStringLiteral("stopped");
        case -9:
            return QStringLiteral("read back differently");
        default:
            return QStringLiteral("error ") + QString::number(code);
    }
}
