// What the user has selected in the take list, as the list header and the Download button
// show it.
#pragma once

#include "cine_clip.h"

#include <QMetaType>

struct SelectionSummary {
    int count = 0;       // selected takes
    qint64 totalMB = 0;  // their saved sizes summed (a marked take's range only)
    bool all = false;    // the list is not empty and every take is selected

    static SelectionSummary of(const QList<CineClip>& clips) {
        SelectionSummary s;
        for (const CineClip& c : clips) {
            if (!c.isSelected) continue;
            ++s.count;
            s.totalMB += c.savedSizeMB();
        }
        s.all = !clips.isEmpty() && s.count == clips.size();
        return s;
    }
    bool operator==(const SelectionSummary&) const = default;
};

Q_DECLARE_METATYPE(SelectionSummary)
