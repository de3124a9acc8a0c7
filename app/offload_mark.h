// How a take stands in the chosen destination folders' offload records.
#pragma once

#include <QMetaType>

enum class OffloadMark {
    None,       // no chosen destination holds it verified (or no destination is chosen)
    Partial,    // some, not all, chosen destinations hold it verified
    Offloaded,  // every chosen destination holds it verified
};

Q_DECLARE_METATYPE(OffloadMark)
