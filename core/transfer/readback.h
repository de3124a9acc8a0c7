// Read-back verification of a written take: its file flushed to the storage device, its
// cached pages dropped, read again and hashed.
#pragma once

#include <functional>
#include <string>

#include "cine/checksum.h"

// Called with a file's path after it was flushed and before it is read back: tests use it
// to damage the file on the storage the way a failing drive would. nullptr: none.
using StorageFaultHook = void (*)(const char* path);
void set_storage_fault_hook(StorageFaultHook hook);

// Flushes fd (the file at path, open for writing), then reads the file back from the
// storage device and hashes it. stop (empty: never) is asked between flush steps and
// between reads, so a stop ends even a read-back from a slow drive within a fraction of a
// second. progress (empty: none) gets the fraction of the file read and the read speed in
// MB/s: 0 before the flush, then at most every 100 ms while reading, and 1 at the end.
// Failed (error set) when the file cannot be flushed or read.
using ReadBackProgress = std::function<void(float fraction, float speedMBps)>;
using ReadBackStop = std::function<bool()>;
cine::FileHashEnd read_back(int fd, const std::string& path, cine::HashKind kind,
                            const ReadBackStop& stop, std::string& hex, std::string& error,
                            const ReadBackProgress& progress = {});
