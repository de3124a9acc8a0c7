/*
 * Keeps one report of the current download, shared under a single mutex so the downloading thread
 * can fill it while another thread takes a snapshot. A download starts by resetting it, then each
 * event sets its own field. The problem text and the write errno keep only the first value
 * reported, so the report shows what failed first.
 */
#include "transfer/download_report.h"

#include <cerrno>
#include <mutex>

namespace {

std::mutex g_reportMutex;
reelbay::DownloadReport g_report;

}  // namespace

void report_download_start() {
    std::lock_guard lock(g_reportMutex);
    // Assigning a fresh report clears every field left by the previous download before marking
    // this one started.
    g_report = reelbay::DownloadReport{};
    g_report.started = true;
}

void report_connect_failed(bool attachRefused) {
    std::lock_guard lock(g_reportMutex);
    if (attachRefused) {
        g_report.attachFailed = true;
    } else {
        g_report.connectFailed = true;
    }
}

void report_fast_path(bool used, reelbay::FastPathReason reason, const std::string& interfaceName) {
    std::lock_guard lock(g_reportMutex);
    g_report.fastPath = used;
    // A reason is stored only when the fast path is unused; report_ximg_refused can overwrite it
    // later.
    g_report.fastPathReason = used ? reelbay::FastPathReason::None : reason;
    g_report.interfaceName = interfaceName;
}

void report_ximg_refused() {
    std::lock_guard lock(g_reportMutex);
    g_report.fastPathReason = reelbay::FastPathReason::StationRefused;
}

void report_synthesised_times(bool synthesised) {
    std::lock_guard lock(g_reportMutex);
    g_report.synthesisedTimes = synthesised;
}

void report_frame_refused(int64_t frame) {
    std::lock_guard lock(g_reportMutex);
    if (g_report.frameRefused) return;  // the first one is the one that ended the take
    g_report.frameRefused = true;
    g_report.refusedFrame = frame;
}

void report_problem(const std::string& text) {
    std::lock_guard lock(g_reportMutex);
    if (g_report.problem.empty()) g_report.problem = text;
}

void report_write_errno() {
    report_write_errno(errno);
}

void report_write_errno(int error) {
    std::lock_guard lock(g_reportMutex);
    // A zero error is stored as EIO, so a reported write failure never reads as no error.
    if (g_report.writeErrno == 0) g_report.writeErrno = error != 0 ? error : EIO;
}

reelbay::DownloadReport download_report_snapshot() {
    std::lock_guard lock(g_reportMutex);
    return g_report;
}
