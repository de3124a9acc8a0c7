// The .cine file part of ReelbayCore.hpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ReelbayCore.hpp"
#include "cine/format.h"
#include "cine/reader.h"
#include "cine/verify.h"
#include "image/thumbnail_reduce.h"

namespace reelbay {

namespace {

// Copies what an opened reader reports into info and marks the header as read; model, serial, take
// name and description come from the setup block.
void fill_from(const cine::Reader& r, CineFileInfo& info) {
    const cine::Setup& s = r.setup();
    info.fileSize = r.fileSize();
    info.headerRead = true;
    info.firstFrame = r.firstImage();
    info.frames = r.imageCount();
    info.width = r.width();
    info.height = r.height();
    info.frameBytes = r.imageSize();
    info.frameRate = r.frameRate();
    info.exposureNs = r.exposureNs();
    info.triggerSecs = r.triggerSecs();
    info.triggerFrac = r.triggerFrac();
    info.cameraModel = s.cameraModel;
    info.serial = s.serial;
    info.takeName = s.takeName;
    info.description = s.description;
    info.cfa = r.cfa();
    info.hasTimes = r.hasTimes();
    info.cameraTimes = r.hasExposures();
}

// What the two fixed headers of a file the reader refused still say.
void fill_from_headers(const std::string& path, CineFileInfo& info) {
    // O_NONBLOCK: a pipe under the name is looked at, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // If the file cannot be opened, info keeps headerRead false and the reader's problem text.
    if (fd < 0) return;
    struct stat st {};
    uint8_t h[cine::kFileHeaderSize];
    uint8_t b[cine::kBitmapHeaderSize];
    // Only a regular file whose first two bytes are 'C' and 'I' is read further; anything else
    // leaves every field at its default.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h[0] == 'C' &&
        h[1] == 'I') {
        info.fileSize = static_cast<uint64_t>(st.st_size);
        info.firstFrame = cine::get_le<int32_t>(h + 16);
        info.frames = cine::get_le<uint32_t>(h + 20);
        info.triggerFrac = cine::get_le<uint32_t>(h + 36);
        info.triggerSecs = cine::get_le<uint32_t>(h + 40);
        // headerRead is set only if the bitmap header, at the offset stored here, also reads in
        // full; the file-header fields above are kept either way.
        const uint32_t bitmapAt = cine::get_le<uint32_t>(h + 24);
        if (::pread(fd, b, sizeof b, bitmapAt) == static_cast<ssize_t>(sizeof b)) {
            const int32_t width = cine::get_le<int32_t>(b + 4);
            const int32_t height = cine::get_le<int32_t>(b + 8);
            info.width = width > 0 ? static_cast<uint32_t>(width) : 0;
            // A negative height is taken as its magnitude: 0u minus the unsigned cast negates it
            // without signed overflow, so -1080 gives 1080. A width that is not positive becomes
            // 0.
            info.height =
                height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
            info.headerRead = true;
        }
    }
    ::close(fd);
}

}  // namespace

// Passes the take's sensor size, view area and squeeze through to the global thumbnail_size and
// repackages the result.
PictureSize thumbnail_size(const PhantomClipDetails& take, int32_t maxWidth) {
    const ThumbnailSize size = ::thumbnail_size(take.width, take.height, take.viewWidth,
                                                take.viewHeight, take.squeeze, maxWidth);
    return {size.width, size.height};
}

namespace {

// What the file's headers hold; with checkFrames, also whether every frame is readable.
CineFileInfo inspect_cine_file(const std::string& path, bool checkFrames) {
    CineFileInfo info;
    cine::Reader reader;
    // When the reader refuses the file, its reason stays in problem, the raw headers fill in what
    // they can, and complete keeps its default.
    if (!reader.open(path, info.problem)) {
        fill_from_headers(path, info);
        return info;
    }
    fill_from(reader, info);
    // Without checkFrames, complete is true once the reader opens the file; with it, complete is
    // true only if verify_frames succeeds, else problem holds why.
    info.complete = !checkFrames || cine::verify_frames(reader, info.problem);
    return info;
}

}  // namespace

CineFileInfo read_cine_file(const std::string& path) { return inspect_cine_file(path, false); }

CineFileInfo verify_cine_file(const std::string& path) { return inspect_cine_file(path, true); }

}  // namespace reelbay

namespace reelbay {

bool cine_file_picture(const std::string& path, int32_t maxWidth, const PictureArea& area,
                       Picture& picture, std::string& error) {
    cine::Reader reader;
    if (!reader.open(path, error)) return false;
    // Fewer than 4 pixels on a side counts as nothing to show, the same as a take with no images.
    if (reader.imageCount() == 0 || reader.width() < 4 || reader.height() < 4) {
        error = path + ": no frame to show";
        return false;
    }
    std::vector<uint8_t> frame(reader.imageSize());
    // The middle image is shown: index imageCount / 2, so 4 of 9 or 5 of 10.
    if (!reader.readFrame(reader.imageCount() / 2, frame.data(), error)) return false;
    const cine::Setup& s = reader.setup();
    Look look;
    look.wbRed = s.wbRed;
    look.wbBlue = s.wbBlue;
    // The colour matrix is used only when the setup marks it valid; otherwise the look carries
    // white balance alone.
    if (s.cmatrixValid) {
        std::copy(s.cmatrix.begin(), s.cmatrix.end(), look.matrix);
        look.useMatrix = true;
    }
    fill_tone_lut(look, "", "");
    const ThumbnailSize size = ::thumbnail_size(reader.width(), reader.height(), area.viewWidth,
                                                area.viewHeight, area.squeeze, maxWidth);
    ThumbnailSource source;
    source.frame = frame.data();
    source.frameBytes = frame.size();
    source.width = reader.width();
    source.height = reader.height();
    // A view area needs both sides positive; otherwise the whole frame, from 0,0, is used as the
    // view.
    const bool haveView = area.viewWidth > 0 && area.viewHeight > 0;
    source.viewX = haveView ? area.viewX : 0;
    source.viewY = haveView ? area.viewY : 0;
    source.viewWidth = haveView ? area.viewWidth : static_cast<int32_t>(reader.width());
    source.viewHeight = haveView ? area.viewHeight : static_cast<int32_t>(reader.height());
    source.cfa = static_cast<int>(reader.cfa());
    source.look = &look;
    picture.width = size.width;
    picture.height = size.height;
    // Sized at 4 bytes per pixel of the thumbnail size and zeroed before reduce_thumbnail writes
    // into it.
    picture.rgba.assign(static_cast<size_t>(size.width) * size.height * 4, 0);
    reduce_thumbnail(source, size, picture.rgba.data());
    return true;
}

}  // namespace reelbay
