/*
 * Encodes a WAV file or generated silence to MP3 or MP4, reading with libsndfile and writing with
 * FFmpeg. The sound is held in memory as interleaved floats, and a writer object cuts it into
 * encoder frames and mixes them with drawn pictures in time order. Streams have to be added before
 * write() is called, because that call puts out the header, and it is meant to run once per
 * writer. Failures travel as exceptions, and the writer's destructor releases what was set up
 * until then.
 */
#include "tools/media_fixtures/media_fixtures.h"

#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvane::media_fixtures {

namespace {

// Width and height must stay even, because the colour planes have half the size each way: 160 by
// 120 gives 80 by 60.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFps = 10;
constexpr int kSilentRate = 44100;

// Appends FFmpeg's own text when `rc` is negative. Callers with no FFmpeg code leave it at 0 and
// get their message unchanged.
[[noreturn]] void fail(const std::string &what, int rc = 0)
{
    std::string text = what;
    if (rc < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, buf, sizeof buf);
        text += std::string(": ") + buf;
    }
    throw std::runtime_error(text);
}

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    // Six samples in two channels are three frames. Zero channels gives 0 instead of a division by
    // zero.
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

Sound readWav(const std::string &path)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        fail("cannot read " + path + ": " + sf_strerror(nullptr));
    Sound s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.samples.resize(size_t(info.frames) * size_t(info.channels));
    // The buffer is sized from the header and then cut to what was really read: 1000 stereo frames
    // announced but 900 read leaves 1800 floats.
    s.samples.resize(size_t(sf_readf_float(f, s.samples.data(), info.frames)) * size_t(info.channels));
    sf_close(f);
    return s;
}

// One output file with at most one video and one audio stream.
class Writer {
public:
    explicit Writer(const std::string &path) : m_path(path)
    {
        av_log_set_level(AV_LOG_ERROR); // the encoders' statistics are noise here
        // With no format given, FFmpeg picks the container from the file name. The file itself is
        // not opened until write().
        const int rc = avformat_alloc_output_context2(&m_format, nullptr, nullptr, path.c_str());
        if (rc < 0 || !m_format)
            fail("cannot make " + path, rc);
    }
    // Also runs when a later step throws. The file is closed before the format context goes, since
    // `pb` is reached through it; freeing that context frees the streams too.
    ~Writer()
    {
        avcodec_free_context(&m_video);
        avcodec_free_context(&m_audio);
        if (m_format && m_opened)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
    }

    void addVideo()
    {
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec)
            fail("no MPEG-4 video encoder");
        m_videoStream = avformat_new_stream(m_format, nullptr);
        m_video = avcodec_alloc_context3(codec);
        m_video->width = kWidth;
        m_video->height = kHeight;
        // One tick is one picture, so a picture's timestamp is simply its index.
        m_video->time_base = AVRational{1, kFps};
        m_video->framerate = AVRational{kFps, 1};
        m_video->pix_fmt = AV_PIX_FMT_YUV420P;
        m_video->gop_size = kFps;
        m_video->bit_rate = 200000;
        open(m_video, codec, m_videoStream);
    }

    void addAudio(const char *encoder, int rate, int channels)
    {
        const AVCodec *codec = avcodec_find_encoder_by_name(encoder);
        if (!codec)
            fail(std::string("no ") + encoder + " encoder");
        m_audioStream = avformat_new_stream(m_format, nullptr);
        m_audio = avcodec_alloc_context3(codec);
        // Planar float: each channel has a buffer of its own, which fillSound relies on.
        m_audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_audio->sample_rate = rate;
        av_channel_layout_default(&m_audio->ch_layout, channels);
        m_audio->bit_rate = 96000;
        m_audio->time_base = AVRational{1, rate};
        open(m_audio, codec, m_audioStream);
    }

    // Writes `sound` (may be empty without an audio stream) and `videoFrames`
    // pictures, interleaved by time, then the trailer.
    void write(const Sound &sound, int64_t videoFrames)
    {
        int rc = 0;
        // Formats with this flag handle their output themselves. m_opened tells the destructor
        // whether there is a file to close.
        if (!(m_format->oformat->flags & AVFMT_NOFILE)) {
            rc = avio_open(&m_format->pb, m_path.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0)
                fail("cannot open " + m_path, rc);
            m_opened = true;
        }
        rc = avformat_write_header(m_format, nullptr);
        if (rc < 0)
            fail("cannot write the header of " + m_path, rc);

        std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
        int64_t picture = 0;
        int64_t sample = 0;
        const int64_t samples = m_audio ? sound.frames() : 0;
        while ((m_video && picture < videoFrames) || (m_audio && sample < samples)) {
            // A picture goes next when the sound is used up or the picture is not later than it.
            // At 44100 Hz with frames of 1024, picture 1 (0.1 s) waits while the sound is at
            // sample 4096 (0.093 s) and goes once it is at 5120 (0.116 s).
            const bool videoNext = m_video && picture < videoFrames
                && (!m_audio || sample >= samples
                    || av_compare_ts(picture, m_video->time_base, sample, m_audio->time_base) <= 0);
            // Drops the previous buffers, because the fill functions allocate new ones into the
            // same frame.
            av_frame_unref(frame.get());
            if (videoNext) {
                fillPicture(frame.get(), picture);
                encode(m_video, m_videoStream, frame.get());
                ++picture;
            } else {
                sample += fillSound(frame.get(), sound, sample);
                encode(m_audio, m_audioStream, frame.get());
            }
        }
        // A null frame flushes the encoder, so the packets it still holds are written before the
        // trailer.
        if (m_video)
            encode(m_video, m_videoStream, nullptr);
        if (m_audio)
            encode(m_audio, m_audioStream, nullptr);
        rc = av_write_trailer(m_format);
        if (rc < 0)
            fail("cannot finish " + m_path, rc);
    }

private:
    // The flag must be set before the encoder opens, and the parameters copied after, because
    // opening can produce the header data they carry.
    void open(AVCodecContext *ctx, const AVCodec *codec, AVStream *stream)
    {
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(ctx, codec, nullptr);
        if (rc < 0)
            fail(std::string("cannot open the ") + codec->name + " encoder", rc);
        rc = avcodec_parameters_from_context(stream->codecpar, ctx);
        if (rc < 0)
            fail("cannot describe a stream", rc);
        stream->time_base = ctx->time_base;
    }

    // A grey picture with a bright bar moving across it.
    void fillPicture(AVFrame *f, int64_t index)
    {
        f->format = m_video->pix_fmt;
        f->width = m_video->width;
        f->height = m_video->height;
        if (av_frame_get_buffer(f, 0) < 0)
            fail("out of memory");
        // The bar moves 8 pixels per picture and is back at 0 after 20 pictures. It is 11 pixels
        // wide, over a background that runs from 60 at the top to 119 at the bottom. Rows are
        // addressed through linesize, as they may be padded.
        const int bar = int(index * 8 % kWidth);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                f->data[0][y * f->linesize[0] + x] = uint8_t(std::abs(x - bar) < 6 ? 235 : 60 + y / 2);
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) {
                // 128 is the neutral value in both colour planes, which makes the picture grey.
                f->data[1][y * f->linesize[1] + x] = 128;
                f->data[2][y * f->linesize[2] + x] = 128;
            }
        f->pts = index;
    }

    // One encoder frame of sound from `first` on, the end padded with
    // silence; the number of samples taken.
    int64_t fillSound(AVFrame *f, const Sound &sound, int64_t first)
    {
        // A frame size of 0 means the encoder sets no fixed size, and 1024 is used.
        const int size = m_audio->frame_size > 0 ? m_audio->frame_size : 1024;
        f->format = m_audio->sample_fmt;
        f->sample_rate = m_audio->sample_rate;
        f->nb_samples = size;
        av_channel_layout_copy(&f->ch_layout, &m_audio->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0)
            fail("out of memory");
        // With 2500 frames and a size of 1024 the calls take 1024, 1024 and 452, and the last one
        // pads 572 zeros. Returning the count without padding lets the caller's loop end exactly
        // at 2500.
        const int64_t taken = std::min<int64_t>(size, sound.frames() - first);
        const int channels = m_audio->ch_layout.nb_channels;
        for (int c = 0; c < channels; ++c) {
            auto *out = reinterpret_cast<float *>(f->data[c]);
            for (int i = 0; i < size; ++i)
                out[i] = i < taken ? sound.samples[size_t((first + i) * sound.channels + std::min(c, sound.channels - 1))]
                                   : 0.0f;
        }
        f->pts = first;
        return taken;
    }

    // Sends one frame, then writes out each packet that is ready; one frame may yield none or
    // several. EAGAIN means more input is needed and EOF that flushing is done, so both are normal
    // ends.
    void encode(AVCodecContext *ctx, AVStream *stream, AVFrame *f)
    {
        int rc = avcodec_send_frame(ctx, f);
        if (rc < 0)
            fail("cannot encode", rc);
        std::unique_ptr<AVPacket, void (*)(AVPacket *)> pkt(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
        while ((rc = avcodec_receive_packet(ctx, pkt.get())) >= 0) {
            // Writing the header may have changed the stream's time base, so timestamps are
            // converted from the encoder's.
            av_packet_rescale_ts(pkt.get(), ctx->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            rc = av_interleaved_write_frame(m_format, pkt.get());
            if (rc < 0)
                fail("cannot write a packet", rc);
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            fail("cannot encode", rc);
    }

    std::string m_path;
    AVFormatContext *m_format = nullptr;
    bool m_opened = false;
    AVCodecContext *m_video = nullptr;
    AVCodecContext *m_audio = nullptr;
    // Both streams belong to m_format and are not freed separately.
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
};

} // namespace

// The WAV is read first, so unreadable input fails before a writer exists.
void writeMp3(const std::string &wavPath, const std::string &outPath)
{
    const Sound sound = readWav(wavPath);
    Writer w(outPath);
    w.addAudio("libmp3lame", sound.rate, sound.channels);
    w.write(sound, 0);
}

void writeMp4(const MovieSpec &spec)
{
    Sound sound;
    if (spec.sound == MovieSound::fromWav) {
        sound = readWav(spec.wavPath);
    } else {
        sound.rate = kSilentRate;
        sound.channels = 2;
        // Two seconds make 88200 frames, or 176400 floats. They are built without an audio stream
        // as well, because the movie's length is taken from them.
        sound.samples.assign(size_t(spec.seconds * kSilentRate) * 2, 0.0f);
    }
    const double seconds = double(sound.frames()) / sound.rate;
    Writer w(spec.outPath);
    w.addVideo();
    if (spec.sound != MovieSound::none)
        w.addAudio("aac", sound.rate, sound.channels);
    // Rounded up so that the pictures cover the sound: 2.04 seconds need 21 pictures, not 20.
    w.write(sound, int64_t(std::ceil(seconds * kFps)));
}

} // namespace corvane::media_fixtures
