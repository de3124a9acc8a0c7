// Whether files can be saved in a folder: it is made when missing, then a file is created in
// it and removed again.
#pragma once

#include <string>

// Empty when folder (made if missing) takes new files; otherwise what stands in the way:
// "cannot create F: WHY", "F is not a folder" or "cannot write to F: WHY".
std::string writable_folder_problem(const std::string& folder);
