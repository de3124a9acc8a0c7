// The C++ front-end API (ReelbayCore.hpp) over the core's state.
#include "ReelbayCore.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "link/catalogue.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "transfer/download.h"
#include "transfer/download_report.h"

namespace reelbay {

namespace {

// Implements the front-end API over the link layer's globals: the station address, catalogue
// refresh, cached takes, the download report and fast-path texts. refresh_catalogue times
// phantom_refresh_clips and then reads the station summary. Only when nothing came back does it
// open a throwaway test connection, to tell an unreachable station from a silent one. Take lookups
// copy g_realClips entries into TakeRecords under g_cameraMutex. The catalogue wait also bounds
// that test connection.
constexpr int kCatalogueWaitSeconds = kCatalogueTimeoutSeconds;

// Why a PH16 connection to the station cannot be opened: errno, or 0 when it can.
int connect_error() {
    // The socket only connects and closes, and nothing is sent. A return of 0 means the port
    // accepted the connection.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    timeval tv{};
    tv.tv_sec = kCatalogueWaitSeconds;
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(kPh16Port));
    // An address that inet_pton cannot read is reported as EINVAL, without attempting a
    // connection.
    if (inet_pton(AF_INET, g_stationIP, &addr.sin_addr) != 1) {
        close(sock);
        return EINVAL;
    }
    int error = 0;
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A blocking connect that runs into SO_SNDTIMEO reports EINPROGRESS.
        error = errno == EINPROGRESS || errno == EAGAIN ? ETIMEDOUT : errno;
    }
    close(sock);
    return error;
}

// Any non-empty or non-zero summary field counts as an answer, so a summary that is all zeros
// looks like silence.
bool summary_answered(const PhantomStationInfo& s) {
    return s.model[0] != '\0' || s.magId[0] != '\0' || s.serial != 0 || s.takes != 0 ||
           s.magSize != 0 || s.magUsed != 0;
}

// "Burst" from "Burst_Take05.cine".
std::string take_name_of(const std::string& fileName) {
    // The last "_Take" splits the name, so "A_Take_B_Take05.cine" gives "A_Take_B"; a name without
    // "_Take" gives an empty name.
    const size_t cut = fileName.rfind("_Take");
    return cut == std::string::npos ? std::string() : fileName.substr(0, cut);
}

TakeRecord record_of(const RemoteClip& clip) {
    TakeRecord r;
    r.index = clip.index;
    r.fileName = clip.fileName;
    r.takeName = take_name_of(r.fileName);
    r.stationName = clip.cineName;
    // The number comes from cineName, while takeName comes from fileName.
    r.takeNumber = take_number_of(clip.cineName);
    r.totalFrames = clip.totalFrames;
    r.fileSizeMB = clip.fileSizeMB;
    r.totalBytes = clip.totalBytes;
    r.details = clip_details(clip);
    return r;
}

}  // namespace

bool set_station_address(const std::string& dottedIpv4) {
    in_addr parsed{};
    // A string that does not parse leaves the stored address unchanged.
    if (inet_pton(AF_INET, dottedIpv4.c_str(), &parsed) != 1) return false;
    set_station_ip(dottedIpv4.c_str());
    return true;
}

std::string station_address() {
    return g_stationIP;
}

int catalogue_wait_seconds() {
    return kCatalogueWaitSeconds;
}

std::string catalogue_too_slow() {
    const CatalogueDeadlineHit hit = last_catalogue_deadline_hit();
    // An empty string means no deadline was hit. The count is rounded to the nearest thousand, so
    // 2499 gives 2 s and 2500 gives 3 s.
    if (hit.takesClaimed <= 0) return {};
    return "the station answered too slowly: read " + std::to_string(hit.takesRead) + " of " +
           std::to_string(hit.takesClaimed) + " takes in " +
           std::to_string((hit.deadline.count() + 500) / 1000) + " s";
}

RefreshResult refresh_catalogue() {
    RefreshResult r;
    const auto started = std::chrono::steady_clock::now();
    r.takes = phantom_refresh_clips();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PhantomStationInfo s{};
    phantom_get_station_info(&s);
    r.namesReported = s.takes;
    // Takes received count as an answer even when the summary came back empty.
    r.answered = summary_answered(s) || r.takes > 0;
    r.tooSlow = catalogue_too_slow();
    if (r.answered) {
        r.connected = true;
        return r;
    }
    // Nothing came back: find out whether the connection itself failed.
    r.connectError = connect_error();
    r.connected = r.connectError == 0;
    return r;
}

int32_t cached_take_count() {
    // Read without g_cameraMutex, so it can briefly differ from the g_realClips.size() that
    // take_record sees.
    return g_clipCount.load();
}

std::optional<TakeRecord> take_record(int32_t index) {
    std::lock_guard lock(g_cameraMutex);
    // A negative or past-the-end index gives nullopt.
    if (index < 0 || static_cast<size_t>(index) >= g_realClips.size()) return std::nullopt;
    return record_of(g_realClips[static_cast<size_t>(index)]);
}

std::vector<TakeRecord> take_records() {
    // All records are copied under one lock, so the list is a consistent snapshot of a single
    // catalogue.
    std::lock_guard lock(g_cameraMutex);
    std::vector<TakeRecord> out;
    out.reserve(g_realClips.size());
    for (const RemoteClip& clip : g_realClips)
        out.push_back(record_of(clip));
    return out;
}

DownloadReport last_download_report() {
    // The transfer counters from last_download_stats overwrite those fields in the snapshot.
    DownloadReport r = download_report_snapshot();
    const DownloadStats stats = last_download_stats();
    r.frames = stats.frames;
    r.retried = stats.retried;
    r.tcp = stats.tcp;
    r.dropped = stats.drops;
    r.restOverTcp = stats.tcpRest;
    return r;
}

std::string fast_path_reason_text(FastPathReason reason) {
    switch (reason) {
        case FastPathReason::None:
            // An empty text means the fast path was not refused, and callers can test for that.
            return {};
        case FastPathReason::NoWiredInterface:
            return "no wired interface reaches the station";
        case FastPathReason::NoCapturePermission:
            return "no packet-capture permission";
        case FastPathReason::CaptureFailed:
            return "the packet capture could not be opened";
        case FastPathReason::StationRefused:
            return "the station refused \"ximg\"";
    }
    return {};
}

std::string fast_path_remedy(FastPathReason reason) {
    switch (reason) {
        case FastPathReason::NoWiredInterface:
            return "cable the station to a wired port with an address on its subnet";
        case FastPathReason::NoCapturePermission:
            return "enable fast 10G transfer (packet-capture permission, "
                   "e.g. setcap cap_net_raw+ep on the program)";
        case FastPathReason::CaptureFailed:
            return "check that the wired interface is up";
        case FastPathReason::StationRefused:
            return "check that the station's fast transfer is switched on";
        case FastPathReason::None:
            break;
    }
    return {};
}

}  // namespace reelbay
