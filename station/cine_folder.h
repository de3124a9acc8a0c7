// Serving a folder of .cine files as the magazine: each readable file becomes a take, in
// file-name order, with its catalogue values, look and frames from the file and its frame
// times from the file's time block.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "take_frames.h"
#include "take_definition.h"

namespace station {

// At most this many files are served.
constexpr size_t kMaxCineFiles = 1000;

// Replaces spec.takes with the folder's files and fills frames (one per take). Files that
// cannot be read are left out with a warning on stderr; false with error set when the
// folder cannot be listed or holds no usable file.
bool load_cine_folder(const std::string& dir, StationSpec& spec,
                      std::vector<std::unique_ptr<TakeFrames>>& frames, std::string& error);

}  // namespace station
