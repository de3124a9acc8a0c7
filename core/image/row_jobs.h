// A parallel-for over picture rows on a small process-wide pool of worker threads that
// wait passively (blocked, not spinning) between frames.
#pragma once

#include <cstdint>
#include <functional>

// Calls job(first, last) over disjoint runs of rows that together cover [0, count), on up
// to `threads` threads (0: one per hardware thread), the calling thread included. Returns
// when every row is done. Calls from several threads at once are served one after another.
void run_row_jobs(int32_t count, int threads,
                  const std::function<void(int32_t first, int32_t last)>& job);
