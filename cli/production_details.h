// The production details the command line takes: --production, --operator, --role,
// --email, --location, --reel, --note, or a small INI file (--details FILE) with the same
// keys; an option given beside the file wins.
#pragma once

#include <string>

#include "ReelbayCore.hpp"
#include "args.h"

namespace cli {

// The options production_details reads, for a command's option list.
extern const char* const kDetailsOptions[8];

// Fills details from options. False (error set, a usage error) for a file that cannot be
// read, an unknown key in it, or an e-mail address a hash list cannot hold.
bool production_details(const Options& options, reelbay::ProductionDetails& details,
                        std::string& error);

// Reads "key = value" lines ('#' or ';' comments, "[section]" lines ignored).
bool read_details_file(const std::string& path, reelbay::ProductionDetails& details,
                       std::string& error);

}  // namespace cli
