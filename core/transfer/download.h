// Saving one take as a .cine file: the part of the download that talks to the station.
#pragma once

#include <string>

#include "PhantomBridge.h"

// Frames fetched per request and appended per step.
constexpr int kBatchFrames = 16;
// Single-frame raw-Ethernet retry passes before the TCP path takes over a batch.
constexpr int kRetryPasses = 3;

// Opens a data session, reads the take's settings and frame times, and writes the take to
// path (the caller's ".part" name). Returns 0, -2 (no session), -5 (file error), -6 (take
// unreadable or transfer broken) or -8 (stopped). Leaves the file in place on failure:
// the caller removes it.
int download_cine(int takeNumber, const std::string& path, PhantomProgressCallback progress);
