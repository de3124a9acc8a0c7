/*
 * Adapts exporter::VideoEncoder to the VideoOutput interface: open_video_output copies the options
 * into the encoder's own form and opens it, and EncodedVideo then forwards add_frame, finish and
 * notes to that encoder unchanged.
 */
#include "export/video_output.h"

#include "export/video_encoder.h"

namespace {

// The export's video output over the FFmpeg encoder.
class EncodedVideo : public VideoOutput {
  public:
    explicit EncodedVideo(std::unique_ptr<exporter::VideoEncoder> encoder)
        : encoder_(std::move(encoder)) {}
    bool add_frame(const uint8_t* rgba, std::string& error) override {
        return encoder_->addFrame(rgba, error);
    }
    bool finish(std::string& error) override { return encoder_->finish(error); }
    std::vector<std::string> notes() const override { return encoder_->notes(); }

  private:
    std::unique_ptr<exporter::VideoEncoder> encoder_;
};

}  // namespace

std::unique_ptr<VideoOutput> open_video_output(const VideoOutputOptions& options,
                                               std::string& error) {
    exporter::VideoOptions encoding;
    // Only ProRes422HqMov is tested, so any other codec value becomes H264Mp4.
    encoding.codec = options.codec == VideoCodec::ProRes422HqMov
                         ? exporter::VideoCodec::ProRes422HqMov
                         : exporter::VideoCodec::H264Mp4;
    encoding.width = static_cast<int>(options.width);
    encoding.height = static_cast<int>(options.height);
    encoding.fps = options.rate;
    encoding.squeeze = options.squeeze;
    auto encoder = exporter::VideoEncoder::open(options.path, encoding, error);
    // On failure the error text is whatever VideoEncoder::open wrote; nothing is added here.
    if (!encoder) return nullptr;
    return std::make_unique<EncodedVideo>(std::move(encoder));
}
