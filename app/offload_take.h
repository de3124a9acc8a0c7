// What a download run knows of one take: its identity in the offload records, the catalogue
// fields recorded beside it, the free file name it is saved under, and the texts of the
// core's result codes.
#pragma once

#include "cine_clip.h"
#include "station_info.h"

#include <PhantomBridge.h>
#include <ReelbayCore.hpp>

#include <QString>

// The take as the offload records know it (the same identity the command line records).
reelbay::TakeIdentity offloadIdentity(const CineClip& clip, const StationInfo& station);
// The catalogue fields the offload record keeps beside a take.
PhantomClipDetails offloadDetails(const CineClip& clip);
// Where a take named NAME is saved in FOLDER without overwriting: NAME, then base_1.ext,
// base_2.ext, ... A name that would leave the folder is made safe first.
QString uniqueOffloadPath(const QString& folder, const QString& name);
// The text of one of phantom_download_clip's or phantom_offload_clip's codes.
QString downloadErrorText(int code);
