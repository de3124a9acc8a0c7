// The file name proposed for a take: "<name>_Take<NN>.cine".
#pragma once

#include <climits>
#include <cstddef>
#include <string>

// What a run adds to a take's file name: "_N" before the extension for a name already
// taken, then ".verify-failed", or ".part" / ".N.part" and its checkpoint ".N.part.resume"
// while it is written. A take file name leaves room for the longest of them within NAME_MAX.
constexpr std::size_t kTakeNameSuffixRoom = 6 + 15;  // "_99999" + ".99.part.resume"
constexpr std::size_t kMaxTakeFileName = NAME_MAX - kTakeNameSuffixRoom;

// The take's "name" value made safe to use inside a file name: path separators become
// '_', NUL and other control characters are dropped, leading dots are removed (so a name
// made only of dots becomes empty), and bytes that are not well-formed UTF-8 (or code
// points a hash list cannot hold) become U+FFFD, so the file, the offload record and the
// hash list all carry the same name. Ordinary names come back unchanged.
std::string safe_take_name(const std::string& name);

// Writes "%s_Take%02d.cine" with the safe name (or "Phantom" when that is empty) into
// out. The name is shortened, at a character boundary, so that the suffix always fits and
// the whole stays within kMaxTakeFileName bytes.
void make_take_file_name(const std::string& name, int takeNumber, char* out, size_t size);
