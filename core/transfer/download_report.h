// What the most recent download met on its way: the reasons a front end shows beside the
// result (fast path not used and why, synthesised frame times, a refused frame, a session
// that connected but could not attach, the errno of a failed file operation).
#pragma once

#include <cstdint>
#include <string>

#include "ReelbayCore.hpp"

// Starts a fresh report for a download that begins now.
void report_download_start();
void report_connect_failed(bool attachRefused);
void report_fast_path(bool used, reelbay::FastPathReason reason, const std::string& interfaceName);
void report_ximg_refused();
void report_synthesised_times(bool synthesised);
void report_frame_refused(int64_t frame);
// A reason in words, for what no other field describes (the first one is kept).
void report_problem(const std::string& text);
// Records errno as it is now (call right after the failed file operation).
void report_write_errno();
void report_write_errno(int error);

// The report so far (frame counts come from last_download_stats()).
reelbay::DownloadReport download_report_snapshot();
