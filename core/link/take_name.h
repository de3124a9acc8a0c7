// The file name proposed for a take: "<name>_Take<NN>.cine".
#pragma once

#include <cstddef>
#include <string>

// The take's "name" value made safe to use inside a file name: path separators become
// '_', NUL and other control characters are dropped, leading dots are removed (so a name
// made only of dots becomes empty). Ordinary names come back unchanged.
std::string safe_take_name(const std::string& name);

// Writes "%s_Take%02d.cine" with the safe name (or "Phantom" when that is empty) into
// out. The name is shortened, at a character boundary, so that the suffix always fits.
void make_take_file_name(const std::string& name, int takeNumber, char* out, size_t size);
