#include "platform/ffmpeg/ffmpeg_decoder.hpp"

#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace plumora {

namespace {

static_assert(std::endian::native == std::endian::little,
              "decoded samples are written to WAV files as they lie in memory");

DecodeError ffmpeg_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return DecodeError{text};
}

// A layout whose order is unknown is taken as the default one for its
// channel count: the samples are only repacked, never remixed.
AVChannelLayout usable_layout(const AVChannelLayout& layout) {
    AVChannelLayout copy{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.order == AV_CHANNEL_ORDER_CUSTOM) {
        av_channel_layout_default(&copy, layout.nb_channels);
    } else {
        av_channel_layout_copy(&copy, &layout);
    }
    return copy;
}

class FfmpegDecoder final : public AudioDecoder {
  public:
    ~FfmpegDecoder() override {
        swr_free(&resampler_);
        av_channel_layout_uninit(&resampler_layout_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&input_);
    }

    std::optional<DecodeError> open(const std::filesystem::path& source) {
        // Only the file protocol: a path must never turn into a network or
        // pipe URL, nor may a playlist-like file pull one in.
        const std::string url = "file:" + source.string();
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        int ret = avformat_open_input(&input_, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (ret < 0) return ffmpeg_error(ret);
        if ((ret = avformat_find_stream_info(input_, nullptr)) < 0) return ffmpeg_error(ret);

        stream_ = -1;
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* stream = input_->streams[i];
            if (stream_ < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_ = static_cast<int>(i);
            } else {
                stream->discard = AVDISCARD_ALL;
            }
        }
        if (stream_ < 0) return ffmpeg_error(AVERROR_STREAM_NOT_FOUND);

        const AVStream* stream = input_->streams[stream_];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (codec == nullptr) return ffmpeg_error(AVERROR_DECODER_NOT_FOUND);
        codec_ = avcodec_alloc_context3(codec);
        if (codec_ == nullptr) return ffmpeg_error(AVERROR(ENOMEM));
        if ((ret = avcodec_parameters_to_context(codec_, stream->codecpar)) < 0) {
            return ffmpeg_error(ret);
        }
        codec_->pkt_timebase = stream->time_base;
        if ((ret = avcodec_open2(codec_, codec, nullptr)) < 0) return ffmpeg_error(ret);

        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr) return ffmpeg_error(AVERROR(ENOMEM));

        // The stream parameters can be wrong about what the decoder delivers
        // (implicit SBR or parametric stereo in AAC), so the format is taken
        // from the first decoded frame when there is one.
        format_ = PcmFormat{codec_->ch_layout.nb_channels, codec_->sample_rate};
        ret = next_frame();
        if (ret == 0) {
            pending_ = true;
            format_ = PcmFormat{frame_->ch_layout.nb_channels, frame_->sample_rate};
        } else if (ret != AVERROR_EOF) {
            return ffmpeg_error(ret);
        } else {
            ended_ = true;
        }
        return std::nullopt;
    }

    PcmFormat format() const override { return format_; }

    DecodeStep read() override {
        if (!pending_) {
            if (ended_) return EndOfStream{};
            const int ret = next_frame();
            if (ret == AVERROR_EOF) {
                ended_ = true;
                return EndOfStream{};
            }
            if (ret < 0) return ffmpeg_error(ret);
        }
        pending_ = false;
        return convert();
    }

  private:
    // Decodes the next frame into frame_: 0, AVERROR_EOF once the decoder is
    // drained, or another error.
    int next_frame() {
        for (;;) {
            int ret = avcodec_receive_frame(codec_, frame_);
            if (ret == 0) return 0;
            if (ret == AVERROR_EOF) return ret;
            if (ret == AVERROR(EAGAIN) && drained_) return AVERROR_EOF;
            // A damaged packet loses its own audio only, as with the FFmpeg tool.
            if (ret == AVERROR_INVALIDDATA) continue;
            if (ret != AVERROR(EAGAIN)) return ret;

            ret = av_read_frame(input_, packet_);
            if (ret == AVERROR_EOF) {
                // Drain the decoder so that no buffered frame is lost.
                drained_ = true;
                ret = avcodec_send_packet(codec_, nullptr);
                if (ret < 0 && ret != AVERROR_EOF) return ret;
                continue;
            }
            if (ret < 0) return ret;
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_);
                continue;
            }
            ret = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) return ret;
        }
    }

    DecodeStep convert() {
        DecodedBlock block;
        block.format = PcmFormat{frame_->ch_layout.nb_channels, frame_->sample_rate};
        // The importer refuses a block in another format; it needs no bytes.
        if (block.format != format_) return block;
        const int channels = frame_->ch_layout.nb_channels;
        if (frame_->format == AV_SAMPLE_FMT_S16) {
            block.samples = std::span(reinterpret_cast<const std::byte*>(frame_->data[0]),
                                      static_cast<std::size_t>(frame_->nb_samples) * channels * 2);
            return block;
        }
        if (auto error = configure_resampler()) return *error;
        const int capacity = swr_get_out_samples(resampler_, frame_->nb_samples);
        if (capacity < 0) return ffmpeg_error(capacity);
        converted_.resize(static_cast<std::size_t>(capacity) * channels * 2);
        auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
        const int done = swr_convert(resampler_, &out, capacity,
                                     const_cast<const std::uint8_t**>(frame_->extended_data),
                                     frame_->nb_samples);
        if (done < 0) return ffmpeg_error(done);
        block.samples = std::span(converted_.data(), static_cast<std::size_t>(done) * channels * 2);
        return block;
    }

    // Builds the converter for the frame's sample format and layout, again
    // whenever either of them changes.
    std::optional<DecodeError> configure_resampler() {
        const auto format = static_cast<AVSampleFormat>(frame_->format);
        if (resampler_ != nullptr && format == resampler_format_ &&
            av_channel_layout_compare(&frame_->ch_layout, &resampler_layout_) == 0) {
            return std::nullopt;
        }
        swr_free(&resampler_);
        av_channel_layout_uninit(&resampler_layout_);
        av_channel_layout_copy(&resampler_layout_, &frame_->ch_layout);
        resampler_format_ = format;
        AVChannelLayout layout = usable_layout(frame_->ch_layout);
        int ret = swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, frame_->sample_rate,
                                      &layout, format, frame_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (ret >= 0) ret = swr_init(resampler_);
        if (ret < 0) {
            swr_free(&resampler_);
            return ffmpeg_error(ret);
        }
        return std::nullopt;
    }

    AVFormatContext* input_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVSampleFormat resampler_format_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout resampler_layout_{};
    int stream_ = -1;
    PcmFormat format_;
    bool pending_ = false;
    bool ended_ = false;
    bool drained_ = false;
    std::vector<std::byte> converted_;
};

}  // namespace

OpenDecoderResult open_ffmpeg_decoder(const std::filesystem::path& source) {
    // The libraries' own logging would reach the program's standard error;
    // every failure that matters is reported through the result instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto decoder = std::make_unique<FfmpegDecoder>();
    if (auto error = decoder->open(source)) return OpenDecoderResult::failure(std::move(*error));
    return std::unique_ptr<AudioDecoder>(std::move(decoder));
}

}  // namespace plumora
