/*
 * Turns RGBA frames into an H.264 MP4 or ProRes MOV file through FFmpeg. open checks the options
 * and picks an encoder: prores_ks, or the H.264 candidates in order until one opens. It then
 * creates the container and stream, writes the header, and prepares a scaler and a reusable frame,
 * all owned by State. addFrame converts each picture into that frame, sends it with the frame
 * count as pts, and drains ready packets into the file. finish flushes the encoder, drains again
 * and writes the trailer, and once failed or finished is set both calls refuse more work.
 */
#include "export/video_encoder.h"

#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace exporter {
namespace {

// Quality of the H.264 picture: visually lossless for a quick look, about a tenth of
// ProRes HQ's size.
constexpr const char* kH264Crf = "18";
constexpr const char* kH264Preset = "medium";
// open rejects sides outside 1 to kMaxSide, which also keeps the width * 4 stride well within int.
constexpr int kMaxSide = 16384;
constexpr double kMaxFps = 1000.0;

struct FormatContextFree {
    void operator()(AVFormatContext* context) const {
        // pb exists only after avio_open, and formats flagged AVFMT_NOFILE own no file.
        // avio_closep nulls pb, so a pb already closed by finish is not closed again.
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct DictionaryFree {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// FFmpeg's own messages go to stderr; only errors are worth a line beside ours.
void quiet_ffmpeg_once() {
    // call_once sets FFmpeg's global log level only on the first open, even when encoders open at
    // once on several threads.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The rate as a fraction; NTSC-style rates (23.976, 29.97, ...) become their exact
// n*1000/1001 so players show the rate people expect.
AVRational rate_fraction(double fps) {
    // Example: 29.97 lies within 0.0005 of 30000/1001 (about 29.97003) and becomes 30000/1001.
    // 23.98 is 0.004 from 24000/1001 and is not snapped, and 25 matches no base.
    for (int base : {24, 30, 48, 60, 120, 240}) {
        if (std::fabs(fps - base * 1000.0 / 1001.0) < 0.0005) return AVRational{base * 1000, 1001};
    }
    // Other rates get the closest fraction whose terms are at most 100000, so 25 gives 25/1.
    return av_d2q(fps, 100000);
}

bool supports_pixel_format(const AVCodec* codec, AVPixelFormat format) {
    // A codec that lists no pixel formats is taken to accept any.
    if (!codec->pix_fmts) return true;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format) return true;
    }
    return false;
}

// H.264 encoders worth trying, best first: libx264, then any other software encoder
// that takes 4:2:0 pictures (hardware ones need devices and frames of their own).
std::vector<const AVCodec*> h264_candidates() {
    std::vector<const AVCodec*> found;
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) found.push_back(x264);
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        if (codec->id != AV_CODEC_ID_H264 || !av_codec_is_encoder(codec)) continue;
        if (codec->capabilities & AV_CODEC_CAP_HARDWARE) continue;
        if (!supports_pixel_format(codec, AV_PIX_FMT_YUV420P)) continue;
        // Only the front can already hold this codec, since libx264 is the sole entry added before
        // the loop, so this keeps libx264 from appearing twice.
        if (!found.empty() && found.front() == codec) continue;
        found.push_back(codec);
    }
    return found;
}

}  // namespace

struct VideoEncoder::State {
    // Freed in reverse: packet and frame first, the file (without a trailer) last.
    std::unique_ptr<AVFormatContext, FormatContextFree> format;
    std::unique_ptr<AVCodecContext, CodecContextFree> codec;
    std::unique_ptr<SwsContext, ScalerFree> scaler;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<AVPacket, PacketFree> packet;
    AVStream* stream = nullptr;
    std::string path;
    int width = 0;  // of the frames handed in
    int height = 0;
    // Frames sent so far, which is also each new frame's pts in time-base units of one frame.
    int64_t frames = 0;
    // finished is set by finish and failed by fail, and either makes addFrame and finish refuse.
    bool finished = false;
    bool failed = false;
    std::vector<std::string> notes;

    // Moves every packet the encoder has ready into the file.
    bool drain(std::string& error) {
        for (;;) {
            // EAGAIN means the encoder needs more input and EOF that it is fully flushed, and both
            // end the drain successfully.
            int status = avcodec_receive_packet(codec.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return fail(error, "the encoder failed: " + av_text(status));
            // Packets carry the codec's time base, while the muxer may have chosen another stream
            // time base in avformat_write_header, so timestamps are converted.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes the packet's data and leaves it blank, so the same packet is reused
            // on the next round.
            status = av_interleaved_write_frame(format.get(), packet.get());
            if (status < 0) return fail(error, "cannot write " + path + ": " + av_text(status));
        }
    }

    // Always returns false so callers can return its result directly. Setting failed makes every
    // later addFrame and finish refuse.
    bool fail(std::string& error, std::string reason) {
        failed = true;
        error = std::move(reason);
        return false;
    }
};

VideoEncoder::VideoEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoEncoder::~VideoEncoder() = default;

namespace {

// The codec context for encoder, set up for the pictures and rate; opened, or null.
std::unique_ptr<AVCodecContext, CodecContextFree> open_codec(const AVCodec* encoder,
                                                             const VideoOptions& options, int width,
                                                             int height, bool globalHeader,
                                                             std::string& error) {
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(encoder));
    if (!context) {
        error = "out of memory for the video encoder";
        return nullptr;
    }
    const bool prores = options.codec == VideoCodec::ProRes422HqMov;
    const AVRational rate = rate_fraction(options.fps);
    context->width = width;
    context->height = height;
    // The scaler later targets whatever pix_fmt the opened context ends up with, so this choice
    // decides the conversion too.
    context->pix_fmt = prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
    context->framerate = rate;
    // One tick per frame, matching the frame-count pts in addFrame. Example: 30000/1001 fps gives
    // a time base of 1001/30000.
    context->time_base = av_inv_q(rate);
    // Example: a squeeze of 1.33 becomes 133/100 (terms at most 1000), marking each pixel as 1.33
    // times as wide as tall.
    context->sample_aspect_ratio = av_d2q(options.squeeze, 1000);
    // Limited range and BT.709 throughout, matching what the scaler is set to produce in open.
    context->color_range = AVCOL_RANGE_MPEG;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->thread_count = options.threads;
    // Containers that keep codec setup in the stream header need it outside the bitstream.
    if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (prores) {
        av_opt_set(context->priv_data, "profile", "hq", 0);
    } else if (std::string(encoder->name) == "libx264") {
        av_opt_set(context->priv_data, "crf", kH264Crf, 0);
        av_opt_set(context->priv_data, "preset", kH264Preset, 0);
    }
    const int status = avcodec_open2(context.get(), encoder, nullptr);
    if (status < 0) {
        error = std::string("cannot start the ") + encoder->name + " encoder for " +
                size_text(width, height) + ": " + av_text(status);
        return nullptr;
    }
    return context;
}

}  // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::open(const std::string& path,
                                                 const VideoOptions& options, std::string& error) {
    quiet_ffmpeg_once();
    if (options.width <= 0 || options.height <= 0 || options.width > kMaxSide ||
        options.height > kMaxSide) {
        error = "cannot encode a video of " + size_text(options.width, options.height) +
                " pixels (each side 1 to " + std::to_string(kMaxSide) + ")";
        return nullptr;
    }
    // isfinite is needed because NaN would pass the range tests, as every comparison with it is
    // false.
    if (!std::isfinite(options.fps) || options.fps <= 0 || options.fps > kMaxFps) {
        error = "the playback rate must be above 0 and at most " +
                std::to_string(static_cast<int>(kMaxFps)) + " frames per second";
        return nullptr;
    }
    if (!std::isfinite(options.squeeze) || options.squeeze < 0.1 || options.squeeze > 10) {
        error = "the squeeze must be between 0.1 and 10";
        return nullptr;
    }

    auto state = std::make_unique<State>();
    state->path = path;
    state->width = options.width;
    state->height = options.height;
    const bool prores = options.codec == VideoCodec::ProRes422HqMov;

    // 4:2:0 needs even sides: leave out the last column or row rather than invent one.
    int width = options.width, height = options.height;
    // Example: 1921x1080 is coded as 1920x1080 with a note about the last column, and 1x5 rounds
    // to width 0 and is refused.
    if (!prores) {
        width &= ~1;
        height &= ~1;
        if (width == 0 || height == 0) {
            error = "H.264 needs pictures of at least 2x2 pixels, not " +
                    size_text(options.width, options.height);
            return nullptr;
        }
        if (width != options.width || height != options.height) {
            state->notes.push_back(
                "H.264 needs even sizes: the " + size_text(options.width, options.height) +
                " frames are encoded as " + size_text(width, height) + ", without their last " +
                (width != options.width && height != options.height ? "column and row"
                 : width != options.width                           ? "column"
                                                                    : "row"));
        }
    }

    AVFormatContext* format = nullptr;
    // The container is named outright rather than guessed from path, so a temporary name with any
    // extension still gets MOV or MP4.
    int status =
        avformat_alloc_output_context2(&format, nullptr, prores ? "mov" : "mp4", path.c_str());
    if (status < 0 || !format) {
        error = "cannot set up the " + std::string(prores ? "MOV" : "MP4") +
                " container: " + av_text(status);
        return nullptr;
    }
    // From here State owns the context, so every early return frees it.
    state->format.reset(format);
    const bool globalHeader = format->oformat->flags & AVFMT_GLOBALHEADER;

    if (prores) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("prores_ks");
        if (!encoder) {
            error = "this FFmpeg has no ProRes encoder (prores_ks)";
            return nullptr;
        }
        // On failure open_codec has set error and returns null, which the check after the branch
        // turns into open's null.
        state->codec = open_codec(encoder, options, width, height, globalHeader, error);
    } else {
        const std::vector<const AVCodec*> candidates = h264_candidates();
        if (candidates.empty()) {
            error = "this FFmpeg has no H.264 encoder";
            return nullptr;
        }
        // Each failed attempt overwrites error, so when none opens the message is the last
        // candidate's.
        for (const AVCodec* encoder : candidates) {
            state->codec = open_codec(encoder, options, width, height, globalHeader, error);
            if (state->codec) break;
        }
        if (state->codec && std::string(state->codec->codec->name) != "libx264") {
            state->notes.push_back(
                std::string("this FFmpeg has no libx264: H.264 is encoded with ") +
                state->codec->codec->name + " at its default quality");
        }
    }
    if (!state->codec) return nullptr;

    state->stream = avformat_new_stream(format, nullptr);
    if (!state->stream) {
        error = "out of memory for the video stream";
        return nullptr;
    }
    // Copies the opened encoder's parameters, including any global header it produced, into the
    // stream.
    status = avcodec_parameters_from_context(state->stream->codecpar, state->codec.get());
    if (status < 0) {
        error = "cannot describe the video stream: " + av_text(status);
        return nullptr;
    }
    // avformat_write_header may still pick another time base, which the rescale in drain handles.
    state->stream->time_base = state->codec->time_base;
    state->stream->avg_frame_rate = state->codec->framerate;
    state->stream->r_frame_rate = state->codec->framerate;
    state->stream->sample_aspect_ratio = state->codec->sample_aspect_ratio;

    status = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
        error = "cannot create " + path + ": " + av_text(status);
        return nullptr;
    }
    AVDictionary* muxerOptions = nullptr;
    // MP4s are for sharing: the index goes first so players start before the whole file
    // arrived. Both say which colours they hold.
    av_dict_set(&muxerOptions, "movflags", prores ? "+write_colr" : "+faststart+write_colr", 0);
    status = avformat_write_header(format, &muxerOptions);
    // The muxer removes the options it used from the dictionary, and wrapping the rest frees it on
    // every path.
    std::unique_ptr<AVDictionary, DictionaryFree> unused(muxerOptions);
    if (status < 0) {
        error = "cannot write " + path + ": " + av_text(status);
        return nullptr;
    }

    // RGBA as the look shows it (full range) to BT.709 video levels.
    const AVPixelFormat target = state->codec->pix_fmt;
    // Input and output sizes are equal, so only the pixel format and levels change.
    state->scaler.reset(sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, target,
                                       SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!state->scaler) {
        error = "cannot set up the colour conversion for the video";
        return nullptr;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The source uses full range (1), the destination BT.709 limited range (0). Brightness is 0,
    // and contrast and saturation are 1 << 16, meaning unchanged in 16.16 fixed point.
    sws_setColorspaceDetails(state->scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);

    state->frame.reset(av_frame_alloc());
    state->packet.reset(av_packet_alloc());
    if (!state->frame || !state->packet) {
        error = "out of memory for the video frames";
        return nullptr;
    }
    state->frame->format = target;
    state->frame->width = width;
    state->frame->height = height;
    // ProRes carries the colour description in each frame's header.
    state->frame->color_range = state->codec->color_range;
    state->frame->color_primaries = state->codec->color_primaries;
    state->frame->color_trc = state->codec->color_trc;
    state->frame->colorspace = state->codec->colorspace;
    // Alignment 0 lets FFmpeg pick the alignment suited to the current CPU.
    status = av_frame_get_buffer(state->frame.get(), 0);
    if (status < 0) {
        error = "out of memory for the video frames: " + av_text(status);
        return nullptr;
    }
    return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(state)));
}

bool VideoEncoder::addFrame(const uint8_t* rgba, std::string& error) {
    State& s = *state_;
    if (s.finished) return s.fail(error, "the video is finished already");
    if (s.failed) return s.fail(error, "the video failed earlier");
    if (!rgba) {
        error = "no frame to encode";
        return false;
    }
    // The encoder may still hold the last picture; then this gives a fresh buffer.
    int status = av_frame_make_writable(s.frame.get());
    if (status < 0) return s.fail(error, "out of memory for the video frames: " + av_text(status));
    const uint8_t* planes[1] = {rgba};
    // The stride comes from the frames handed in, not the coded width, so an odd-width frame's
    // rows still line up and only its last column goes unread.
    const int strides[1] = {s.width * 4};
    // Rows past the coded height (an odd last row for H.264) are simply not read.
    sws_scale(s.scaler.get(), planes, strides, 0, s.frame->height, s.frame->data,
              s.frame->linesize);
    s.frame->pts = s.frames;
    status = avcodec_send_frame(s.codec.get(), s.frame.get());
    if (status < 0) return s.fail(error, "the encoder failed: " + av_text(status));
    // Counted only after a successful send, so pts values stay consecutive.
    ++s.frames;
    return s.drain(error);
}

bool VideoEncoder::finish(std::string& error) {
    State& s = *state_;
    if (s.finished) return s.fail(error, "the video is finished already");
    if (s.failed) return s.fail(error, "the video failed earlier");
    // Set before flushing, so a second finish is refused even when this one fails partway.
    s.finished = true;
    // A null frame starts draining mode, so drain then collects every remaining packet until EOF.
    int status = avcodec_send_frame(s.codec.get(), nullptr);
    if (status < 0) return s.fail(error, "the encoder failed: " + av_text(status));
    if (!s.drain(error)) return false;
    status = av_write_trailer(s.format.get());
    if (status < 0) return s.fail(error, "cannot write " + s.path + ": " + av_text(status));
    // Closing pb here flushes buffered output and surfaces a write error now. FormatContextFree
    // later sees pb null and skips it.
    status = avio_closep(&s.format->pb);
    if (status < 0) return s.fail(error, "cannot write " + s.path + ": " + av_text(status));
    return true;
}

const std::vector<std::string>& VideoEncoder::notes() const {
    return state_->notes;
}
// Read from the codec context, which holds the even-rounded sides for H.264.
int VideoEncoder::codedWidth() const {
    return state_->codec->width;
}
int VideoEncoder::codedHeight() const {
    return state_->codec->height;
}
std::string VideoEncoder::encoderName() const {
    return state_->codec->codec->name;
}
int64_t VideoEncoder::framesAdded() const {
    return state_->frames;
}

}  // namespace exporter
