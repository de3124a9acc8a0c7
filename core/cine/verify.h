// Full check of an open .cine file: every frame's annotation and the frames' placement.
#pragma once

#include <string>

#include "cine/reader.h"

namespace cine {

// True when every frame's annotation is sound and no two frames overlap; otherwise false
// with the first problem found.
bool verify_frames(const Reader& reader, std::string& problem);

}  // namespace cine
