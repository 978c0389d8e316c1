/*
 * Decodes audio files to interleaved float, probes them, and turns them into a 24-bit stereo WAV
 * at the working rate, with progress and cancelling by job id. A file passes the WAV check first,
 * then goes to libsndfile, and to FFmpeg if libsndfile cannot open it and it is not RIFF. Probes
 * answer with an empty optional where the conversion throws ModelError. The conversion decodes its
 * source twice, first to find the channels that carry sound and then to write. Worker and
 * observers share a ConversionControl of atomic counters, which a registry under one mutex finds
 * by job id.
 */
#include "engine/model/audio.h"

#include <sndfile.h>
#include <samplerate.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

// AV_ERROR_MAX_STRING_SIZE is the buffer size FFmpeg provides for av_strerror, and the zeroed
// buffer keeps the text terminated.
std::string avError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Each byte is widened to uint32_t before its shift, so a top byte of 128 or more does not shift
// into the sign bit of an int.
uint32_t le32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A file libsndfile reads through its virtual I/O, in blocks of a mebibyte:
// opened by name it issues one read() of a few kilobytes at a time whatever
// the caller asks for.
class BufferedSndfileSource {
public:
    static constexpr size_t kBlock = size_t(1) << 20;

    // Returns null when the file cannot be opened or measured. The length is taken once here, and
    // reads stop at it even if the file grows later.
    static std::unique_ptr<BufferedSndfileSource> open(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<BufferedSndfileSource>(new BufferedSndfileSource(fd, sf_count_t(st.st_size)));
    }
    ~BufferedSndfileSource() { ::close(m_fd); }

    // libsndfile fixes the order of the entries: length, seek, read, write, tell. One table serves
    // all sources because the state of a file arrives through the last argument. The write entry
    // reports 0 bytes, as sources are opened for reading.
    static SF_VIRTUAL_IO *io()
    {
        static SF_VIRTUAL_IO table = {
            [](void *self) { return static_cast<BufferedSndfileSource *>(self)->m_length; },
            [](sf_count_t offset, int whence, void *self) { return static_cast<BufferedSndfileSource *>(self)->seek(offset, whence); },
            [](void *ptr, sf_count_t count, void *self) { return static_cast<BufferedSndfileSource *>(self)->read(ptr, count); },
            [](const void *, sf_count_t, void *) -> sf_count_t { return 0; },
            [](void *self) { return static_cast<BufferedSndfileSource *>(self)->m_pos; },
        };
        return &table;
    }

private:
    BufferedSndfileSource(int fd, sf_count_t length) : m_fd(fd), m_length(length) {}

    // Moves the position without touching the file or the buffer. A target before the start fails
    // and leaves the position as it was; one past the end is accepted, and the next read then
    // returns 0.
    sf_count_t seek(sf_count_t offset, int whence)
    {
        const sf_count_t base = whence == SEEK_CUR ? m_pos : whence == SEEK_END ? m_length : 0;
        if (base + offset < 0)
            return -1;
        m_pos = base + offset;
        return m_pos;
    }

    // Serves a request from the block in memory, directly from the file, or by refilling the
    // block, and loops until it is met or the data ends. For example, a first request for 4096
    // bytes at position 0 loads up to a mebibyte, the next round copies 4096 from it, and the
    // following small requests need no system call.
    sf_count_t read(void *ptr, sf_count_t count)
    {
        auto *out = static_cast<char *>(ptr);
        sf_count_t done = 0;
        while (done < count && m_pos < m_length) {
            // m_bufLen is 0 before the first fill, so this test fails then. After a seek the block
            // is still used if the new position lies inside it.
            if (m_pos >= m_bufStart && m_pos < m_bufStart + sf_count_t(m_bufLen)) {
                const size_t at = size_t(m_pos - m_bufStart);
                const size_t n = std::min<size_t>(m_bufLen - at, size_t(count - done));
                std::memcpy(out + done, m_buf.data() + at, n);
                done += sf_count_t(n);
                m_pos += sf_count_t(n);
                continue;
            }
            if (count - done >= sf_count_t(kBlock)) {
                // A large request goes straight into the caller's memory.
                const ssize_t n = ::pread(m_fd, out + done, size_t(count - done), m_pos);
                // An error or an unexpected end is not reported separately; the caller sees a
                // short count.
                if (n <= 0)
                    break;
                done += n;
                m_pos += n;
                continue;
            }
            // The block is allocated at the first small read, so a source that is opened and
            // dropped, or read in large pieces, does not pay for it.
            if (m_buf.empty())
                m_buf.resize(kBlock);
            const ssize_t n = ::pread(m_fd, m_buf.data(), kBlock, m_pos);
            if (n <= 0)
                break;
            // The position stays put here; the next round finds it at the start of the new block
            // and copies from there.
            m_bufStart = m_pos;
            m_bufLen = size_t(n);
        }
        return done;
    }

    int m_fd;
    sf_count_t m_length;
    sf_count_t m_pos = 0;
    std::vector<char> m_buf;
    sf_count_t m_bufStart = 0;
    size_t m_bufLen = 0;
};

// The handle is a raw pointer, so whoever ends up with it must call sf_close, and must do so while
// the source is alive. libsndfile keeps the plain address of the source, which stays the same when
// the unique_ptr is moved.
struct OpenedSndfile {
    SNDFILE *file = nullptr;
    std::unique_ptr<BufferedSndfileSource> source;
};

// Takes over an open handle together with its source. structureChecked says whether
// checkWavStructure found a complete data chunk, and framesExact relies on it.
class SndfileDecoder : public AudioDecoder {
public:
    SndfileDecoder(OpenedSndfile opened, SF_INFO info, bool structureChecked)
        : m_source(std::move(opened.source)), m_file(opened.file), m_info(info), m_structureChecked(structureChecked)
    {
    }
    // The body of a destructor runs before the members are destroyed, so libsndfile can still call
    // into m_source while it closes.
    ~SndfileDecoder() override { sf_close(m_file); }
    int sampleRate() const override { return m_info.samplerate; }
    int channels() const override { return m_info.channels; }
    std::optional<int64_t> frames() const override { return int64_t(m_info.frames); }
    // A negative count would turn into a huge size_t, so it is raised to 0, which callers read as
    // the end.
    size_t read(float *out, size_t frames) override { return size_t(std::max<sf_count_t>(0, sf_readf_float(m_file, out, sf_count_t(frames)))); }
    bool seek(int64_t frame) override { return sf_seek(m_file, frame, SEEK_SET) >= 0; }
    // Returns -1 when the samples are not 16, 24 or 32 bit integers, which tells the caller to use
    // read() instead; 0 means the end. libsndfile aligns narrower samples to the top of the int,
    // so a 16-bit sample of 1 arrives as 65536.
    int64_t readInt(int32_t *out, size_t frames) override
    {
        const int sub = m_info.format & SF_FORMAT_SUBMASK;
        if (sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_PCM_24 && sub != SF_FORMAT_PCM_32)
            return -1;
        return std::max<sf_count_t>(0, sf_readf_int(m_file, out, sf_count_t(frames)));
    }
    // The frame count is exact when each frame has a fixed size and the data chunk is known to lie
    // wholly inside the file. Compressed subtypes and other containers therefore answer false, as
    // does a WAV with no frames.
    bool framesExact() const override
    {
        const int type = m_info.format & SF_FORMAT_TYPEMASK;
        const int sub = m_info.format & SF_FORMAT_SUBMASK;
        const bool plain = sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24
            || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        return m_structureChecked && (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX) && plain && m_info.frames > 0;
    }

private:
    std::unique_ptr<BufferedSndfileSource> m_source; // outlives m_file
    SNDFILE *m_file;
    SF_INFO m_info;
    bool m_structureChecked;
};

// Decodes through FFmpeg: packets go to the codec, frames through the converter into m_pending,
// and read() hands that out. open() must have succeeded before the other methods are used.
class FfmpegDecoder : public AudioDecoder {
public:
    // These calls accept pointers that are still null, so the destructor also releases what open()
    // had acquired when it threw halfway.
    ~FfmpegDecoder() override
    {
        swr_free(&m_swr);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
    }

    // Throws ModelError; `noAudio` is set when the file opens but holds no audio.
    void open(const std::string &path, bool *noAudio)
    {
        int rc = avformat_open_input(&m_format, path.c_str(), nullptr, nullptr);
        if (rc < 0)
            throw ModelError("Unreadable audio file " + path + ": " + avError(rc));
        rc = avformat_find_stream_info(m_format, nullptr);
        if (rc < 0)
            throw ModelError("Unreadable audio file " + path + ": " + avError(rc));
        const AVCodec *codec = nullptr;
        // FFmpeg picks the stream and its decoder together; a file holding just pictures or video
        // ends in the branch below.
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (m_stream < 0 || !codec) {
            if (noAudio)
                *noAudio = true;
            throw ModelError("No audio track in " + path);
        }
        AVStream *st = m_format->streams[m_stream];
        m_codec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_codec, st->codecpar);
        rc = avcodec_open2(m_codec, codec, nullptr);
        if (rc < 0)
            throw ModelError("Cannot decode audio of " + path + ": " + avError(rc));
        m_rate = m_codec->sample_rate;
        m_channels = m_codec->ch_layout.nb_channels;
        if (m_rate <= 0 || m_channels <= 0)
            throw ModelError("Unreadable audio file " + path + ": no sample rate or channels");
        AVChannelLayout layout;
        if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, m_channels);
        else
            av_channel_layout_copy(&layout, &m_codec->ch_layout);
        // Rate and layout are the same on both sides, so the converter changes just the sample
        // format, for example from planar to interleaved float.
        rc = swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_FLT, m_rate, &layout, m_codec->sample_fmt, m_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0 || swr_init(m_swr) < 0)
            throw ModelError("Cannot convert audio of " + path);
        // The stream's own duration is preferred over the container's, which counts in
        // AV_TIME_BASE units. At 48000 Hz, 900000 ticks of 1/90000 s are 10 s, or 480000 frames.
        // If neither is known, m_frames stays empty.
        if (st->duration > 0)
            m_frames = av_rescale_q(st->duration, st->time_base, AVRational{1, m_rate});
        else if (m_format->duration > 0)
            m_frames = av_rescale(m_format->duration, m_rate, AV_TIME_BASE);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        m_codecName = avcodec_get_name(m_codec->codec_id);
        // A codec that does not state its sample depth is given the width of its decoded format,
        // so float samples of 4 bytes count as 32 bits.
        m_bits = m_codec->bits_per_raw_sample > 0 ? m_codec->bits_per_raw_sample : av_get_bytes_per_sample(m_codec->sample_fmt) * 8;
    }

    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    std::optional<int64_t> frames() const override { return m_frames; }
    // Seeking is refused, so a caller that needs the beginning again has to open a new decoder.
    bool seek(int64_t) override { return false; }
    const std::string &codecName() const { return m_codecName; }
    int bits() const { return m_bits; }

    // Copies from m_pending and decodes more when it runs out. m_pos and the size of m_pending
    // count floats while the arguments count frames: 2048 pending stereo floats give 1024 frames.
    // Fewer frames than asked for means that decoding has ended.
    size_t read(float *out, size_t frames) override
    {
        size_t got = 0;
        while (got < frames) {
            if (m_pos >= m_pending.size() && !decodeMore())
                break;
            const size_t avail = (m_pending.size() - m_pos) / size_t(m_channels);
            const size_t n = std::min(avail, frames - got);
            std::memcpy(out + got * m_channels, m_pending.data() + m_pos, n * m_channels * sizeof(float));
            m_pos += n * m_channels;
            got += n;
        }
        return got;
    }

private:
    // Replaces the contents of m_pending, so it may be called just when they are used up. A null
    // input with a count of 0 fetches what the converter still holds.
    bool convert(const uint8_t **in, int count)
    {
        // This is an upper bound, so m_pending is first sized for it and then cut down to the
        // samples really produced.
        const int capacity = swr_get_out_samples(m_swr, count);
        if (capacity <= 0)
            return false;
        m_pending.resize(size_t(capacity) * m_channels);
        auto *o = reinterpret_cast<uint8_t *>(m_pending.data());
        const int n = swr_convert(m_swr, &o, capacity, in, count);
        m_pending.resize(size_t(std::max(n, 0)) * m_channels);
        m_pos = 0;
        return n > 0;
    }

    // Refills m_pending, or returns false when nothing is left. Frames are taken before a packet
    // is sent, because one packet can yield several frames and the codec may refuse input until
    // they are collected.
    bool decodeMore()
    {
        while (true) {
            const int rc = avcodec_receive_frame(m_codec, m_frame);
            if (rc == 0) {
                const bool ok = convert(const_cast<const uint8_t **>(m_frame->extended_data), m_frame->nb_samples);
                av_frame_unref(m_frame);
                if (ok)
                    return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                // The codec is empty now, but the converter may hold a remainder. m_flushed lets
                // it be fetched once, so later calls at the end return false directly.
                if (!m_flushed) {
                    m_flushed = true;
                    if (convert(nullptr, 0))
                        return true;
                }
                return false;
            }
            // EAGAIN asks for more input. After the drain request there is none to give, so going
            // round again would not end.
            if (rc != AVERROR(EAGAIN) || m_sentFlush)
                return false;
            const int r = av_read_frame(m_format, m_packet);
            // A read error is handled like the end of the file: the codec is drained, and what was
            // decoded before the error still reaches the caller.
            if (r < 0) {
                avcodec_send_packet(m_codec, nullptr); // drain the decoder
                m_sentFlush = true;
                continue;
            }
            // Packets of other streams, such as video or cover art, are dropped.
            if (m_packet->stream_index == m_stream && !m_sentFlush)
                avcodec_send_packet(m_codec, m_packet); // a damaged packet is skipped
            av_packet_unref(m_packet);
        }
    }

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    SwrContext *m_swr = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_stream = -1;
    int m_rate = 0;
    int m_channels = 0;
    int m_bits = 0;
    std::optional<int64_t> m_frames;
    std::string m_codecName;
    std::vector<float> m_pending;
    size_t m_pos = 0;
    bool m_sentFlush = false;
    bool m_flushed = false;
};

// The names match those FFmpeg uses, so both decoders report alike. The "pcm_" prefix matters:
// probeAudioMetadata uses it to decide whether a file must be decoded to learn its length. Lossy
// formats have no real sample depth and report 16.
std::string sndfileCodec(int format, int *bits)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: *bits = 8; return "pcm_s8";
    case SF_FORMAT_PCM_U8: *bits = 8; return "pcm_u8";
    // FLAC shares its subtype with plain PCM, so the container type has to tell them apart.
    case SF_FORMAT_PCM_16: *bits = 16; return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "flac" : "pcm_s16le";
    case SF_FORMAT_PCM_24: *bits = 24; return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "flac" : "pcm_s24le";
    case SF_FORMAT_PCM_32: *bits = 32; return "pcm_s32le";
    case SF_FORMAT_FLOAT: *bits = 32; return "pcm_f32le";
    case SF_FORMAT_DOUBLE: *bits = 64; return "pcm_f64le";
    case SF_FORMAT_VORBIS: *bits = 16; return "vorbis";
    case SF_FORMAT_OPUS: *bits = 16; return "opus";
    case SF_FORMAT_MPEG_LAYER_III: *bits = 16; return "mp3";
    default: *bits = 16; return "unknown";
    }
}

// Failure is shown by a null file, not by an exception, and the source is released with it.
// libsndfile wants the info zeroed before it opens a file for reading.
OpenedSndfile openSndfile(const std::string &path, SF_INFO &info)
{
    std::memset(&info, 0, sizeof info);
    OpenedSndfile opened;
    opened.source = BufferedSndfileSource::open(path);
    if (opened.source)
        opened.file = sf_open_virtual(BufferedSndfileSource::io(), SFM_READ, &info, opened.source.get());
    if (!opened.file)
        opened.source.reset();
    return opened;
}

// n must not exceed the 16 bytes of the buffer. A missing or shorter file gives a short count and
// so answers false.
bool startsWith(const std::string &path, const char *magic, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    char buf[16] = {0};
    in.read(buf, std::streamsize(n));
    return size_t(in.gcount()) == n && std::memcmp(buf, magic, n) == 0;
}

// Running totals of a whole file; both vectors are indexed by channel. The sums are doubles so
// that small squares are not lost over millions of frames.
struct ChannelScan {
    int channels = 0;
    uint64_t frames = 0;
    std::vector<double> peak;
    std::vector<double> sumSquares;
};

// Reads the decoder to its end, so it cannot be used for another pass afterwards. The control may
// be null; otherwise a cancel is noticed between blocks of 4096 frames.
ChannelScan scanChannels(AudioDecoder &dec, ConversionControl *control)
{
    ChannelScan s;
    s.channels = dec.channels();
    s.peak.assign(size_t(s.channels), 0.0);
    s.sumSquares.assign(size_t(s.channels), 0.0);
    std::vector<float> buf(size_t(4096) * s.channels);
    while (true) {
        if (control && control->cancelled.load())
            throw ModelError("Audio job cancelled");
        const size_t n = dec.read(buf.data(), 4096);
        if (n == 0)
            break;
        for (size_t f = 0; f < n; ++f)
            for (int c = 0; c < s.channels; ++c) {
                const double v = buf[f * s.channels + c];
                s.peak[size_t(c)] = std::max(s.peak[size_t(c)], std::fabs(v));
                s.sumSquares[size_t(c)] += v * v;
            }
        s.frames += n;
        if (control)
            control->done.fetch_add(n);
    }
    return s;
}

// Turns the totals into levels and a verdict. A peak of 0.5 gives about -6 dB, while silence gives
// minus infinity because the logarithm of 0 is not taken. An empty file has an RMS of 0.
ChannelActivityInfo activityFrom(const ChannelScan &s)
{
    ChannelActivityInfo info;
    info.channels = uint16_t(s.channels);
    info.frames = s.frames;
    std::vector<uint32_t> live;
    for (int c = 0; c < s.channels; ++c) {
        const double peak = s.peak[size_t(c)];
        const double rms = s.frames ? std::sqrt(s.sumSquares[size_t(c)] / double(s.frames)) : 0.0;
        const double db = peak > 0 ? 20.0 * std::log10(peak) : -INFINITY;
        info.stats.push_back({float(peak), float(rms), float(db)});
        if (peak >= kDeadChannelPeak)
            live.push_back(uint32_t(c));
    }
    if (live.empty()) {
        info.layout = "all_dead";
        info.summary = std::to_string(s.channels) + " channel(s), none carries sound";
    } else if (int(live.size()) < s.channels) {
        info.layout = "dead_channel";
        // Set just when one channel out of several is live. A mono file with sound counts as
        // "all_active" and leaves liveChannel unset.
        if (live.size() == 1)
            info.liveChannel = live.front();
        info.summary = std::to_string(s.channels) + " channels, " + std::to_string(live.size()) + " live";
        if (info.liveChannel)
            info.summary += " (channel " + std::to_string(*info.liveChannel) + ")";
    } else {
        info.layout = "all_active";
        info.summary = std::to_string(s.channels) + " channel(s), all live";
    }
    return info;
}

// Both limits are inclusive, and the message names the range so that the user can see what would
// be accepted.
void checkLimits(const std::string &path, int rate, int channels)
{
    if (rate < kMinSampleRate || rate > kMaxSampleRate)
        throw ModelError("Unsupported audio in " + path + ": a sample rate of " + std::to_string(rate) +
                         " Hz (the editor plays " + std::to_string(kMinSampleRate) + " to " +
                         std::to_string(kMaxSampleRate) + " Hz)");
    if (channels < 1 || channels > kMaxChannels)
        throw ModelError("Unsupported audio in " + path + ": " + std::to_string(channels) + " channels (the editor plays 1 to " +
                         std::to_string(kMaxChannels) + ")");
}

// Compressed files up to this size are decoded whole by a probe, so their
// reported length is what really decodes; larger ones are decoded for a
// moment to prove that they decode at all.
constexpr uint64_t kProbeDecodeWholeBytes = 16u << 20;

} // namespace

// Returns false for a file that is not RIFF, true for a WAV whose data chunk fits in the file, and
// throws for a RIFF file that is neither.
bool checkWavStructure(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelError("Failed to open audio file " + path);
    unsigned char head[12];
    in.read(reinterpret_cast<char *>(head), 12);
    if (in.gcount() < 4 || std::memcmp(head, "RIFF", 4) != 0)
        return false;
    // RIFF also carries other kinds of content, such as AVI, so the form type in bytes 8 to 11 has
    // to match as well.
    if (in.gcount() < 12 || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw ModelError("Not a WAV file: " + path);
    const uint64_t size = fs::file_size(path);
    uint64_t offset = 12;
    // Offsets are 64 bits wide, so adding a 32-bit chunk length does not wrap.
    while (offset + 8 <= size) {
        unsigned char chunk[8];
        in.seekg(std::streamoff(offset));
        in.read(reinterpret_cast<char *>(chunk), 8);
        if (in.gcount() < 8)
            break;
        const uint64_t len = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // With a file of 1044 bytes and a data chunk at 36 that declares 2000, the end would
            // be 2044, so this throws and reports that 1000 bytes are there.
            if (offset + 8 + len > size)
                throw ModelError("Truncated WAV file " + path + ": the data chunk declares " + std::to_string(len) +
                                 " bytes but the file ends after " + std::to_string(size - offset - 8));
            return true;
        }
        // RIFF pads chunks of odd length with one byte that the length leaves out: a chunk at 36
        // with 25 bytes is followed by one at 36 + 8 + 25 + 1 = 70.
        offset += 8 + len + (len & 1);
    }
    throw ModelError("Truncated WAV file " + path + ": no audio data chunk");
}

// Chooses the decoder and throws ModelError when none fits. The structure check comes first, so a
// truncated WAV is refused before a library can accept it with a shortened length.
std::unique_ptr<AudioDecoder> AudioDecoder::open(const std::string &path)
{
    // A static initializer runs once even when several threads open files together, so the
    // process-wide log level is set a single time.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw ModelError("Audio file not found: " + path);
    const bool structureChecked = checkWavStructure(path);
    std::unique_ptr<AudioDecoder> dec;
    SF_INFO info;
    if (OpenedSndfile opened = openSndfile(path, info); opened.file) {
        // A file that libsndfile opens without a usable rate or channel count is closed and
        // treated as not opened.
        if (info.channels > 0 && info.samplerate > 0)
            dec = std::make_unique<SndfileDecoder>(std::move(opened), info, structureChecked);
        else
            sf_close(opened.file);
    }
    if (!dec) {
        // A RIFF file reaching this point is a structurally complete WAV, so libsndfile's own
        // error is reported and FFmpeg is not tried.
        if (startsWith(path, "RIFF", 4))
            throw ModelError("Unreadable WAV file " + path + ": " + sf_strerror(nullptr));
        auto ff = std::make_unique<FfmpegDecoder>();
        ff->open(path, nullptr);
        dec = std::move(ff);
    }
    checkLimits(path, dec->sampleRate(), dec->channels());
    return dec;
}

// requireAudio refuses an empty result. Without it, an empty file passes unless its header
// promises audio.
void checkDecodedLength(const std::string &path, std::optional<int64_t> declared, int64_t decoded, int rate,
                        bool requireAudio)
{
    if (requireAudio && decoded <= 0)
        throw ModelError("No playable audio in " + path);
    // Headers of compressed audio estimate their length; half of it is far
    // beyond any estimate's error.
    if (declared && *declared > 0 && decoded < *declared / 2) {
        char text[160];
        std::snprintf(text, sizeof text, ": its header declares %.1f s but only %.1f s can be decoded",
                      double(*declared) / rate, double(decoded) / rate);
        throw ModelError("Damaged audio file " + path + text);
    }
}

// Returns nothing for a file that cannot be opened, yields no samples though some are expected, or
// holds far less than it declares.
std::optional<AudioMetadata> probeAudioMetadata(const std::string &path)
{
    AudioMetadata m;
    std::unique_ptr<AudioDecoder> dec;
    try {
        dec = AudioDecoder::open(path);
    } catch (const ModelError &) {
        return std::nullopt;
    }
    bool pcm = false;
    SF_INFO info;
    // The decoder interface does not expose the sample format, so the file is opened a second time
    // for its info alone.
    if (OpenedSndfile opened = openSndfile(path, info); opened.file) {
        sf_close(opened.file);
        int bits = 0;
        m.codec = sndfileCodec(info.format, &bits);
        m.bitsPerSample = uint16_t(bits);
        pcm = m.codec.rfind("pcm_", 0) == 0;
    } else if (auto *ff = dynamic_cast<FfmpegDecoder *>(dec.get())) {
        m.codec = ff->codecName().empty() ? "unknown" : ff->codecName();
        m.bitsPerSample = uint16_t(ff->bits());
    }
    m.sampleRate = uint32_t(dec->sampleRate());
    m.channels = uint16_t(dec->channels());
    const std::optional<int64_t> declared = dec->frames();
    // What the decoder really reads: PCM is checked against the file's size
    // when it opens; compressed audio is decoded.
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    const bool whole = !pcm && !ec && size <= kProbeDecodeWholeBytes;
    // Otherwise the limit is the number of frames in one second.
    const int64_t limit = whole ? INT64_MAX : int64_t(dec->sampleRate());
    std::vector<float> buf(size_t(4096) * size_t(dec->channels()));
    int64_t decoded = 0;
    // A PCM file that declares 0 frames skips the trial read, so it is reported with a duration of
    // 0 and not as unreadable.
    if (!pcm || !declared || *declared > 0) {
        while (decoded < limit) {
            const size_t n = dec->read(buf.data(), 4096);
            if (n == 0)
                break;
            decoded += int64_t(n);
        }
        if (decoded == 0)
            return std::nullopt;
    }
    if (whole) {
        if (declared && *declared > 0 && decoded < *declared / 2)
            return std::nullopt; // a header that promises audio the file does not hold
        m.durationSeconds = double(decoded) / dec->sampleRate();
    } else if (declared) {
        // Ending below the limit means the whole file was read, so the decoded count gives the
        // duration. Otherwise the header does: at 48000 Hz with 480000 frames declared, reading
        // stops after 12 blocks, at 49152 frames, and the result is 10 s.
        if (decoded < limit && decoded < *declared / 2)
            return std::nullopt;
        m.durationSeconds = double(decoded < limit ? decoded : *declared) / dec->sampleRate();
    } else if (decoded < limit) {
        // Without a declared length the duration is known just when the file ended within the
        // trial second; for a longer file the field keeps its initial value.
        m.durationSeconds = double(decoded) / dec->sampleRate();
    }
    return m;
}

// Decodes the whole file, so the time it takes grows with the length of the audio.
std::optional<ChannelActivityInfo> probeChannelActivity(const std::string &path)
{
    try {
        auto dec = AudioDecoder::open(path);
        return activityFrom(scanChannels(*dec, nullptr));
    } catch (const ModelError &) {
        return std::nullopt;
    }
}

// The average rate is preferred, with r_frame_rate as the fallback. Rates are fractions, so
// 30000/1001 becomes about 29.97. A result without a positive numerator and denominator is left
// out.
std::optional<double> probeVideoFps(const std::string &path)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<double> fps;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (s >= 0) {
            AVRational r = fmt->streams[s]->avg_frame_rate;
            if (r.num <= 0 || r.den <= 0)
                r = fmt->streams[s]->r_frame_rate;
            if (r.num > 0 && r.den > 0)
                fps = av_q2d(r);
        }
    }
    avformat_close_input(&fmt);
    return fps;
}

// The caller owns the returned handle and must close it.
SNDFILE *openWavForWriting(const std::string &path, int rate, int channels, int subtype)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE *out = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!out)
        throw ModelError("Failed to open " + path + " for writing: " + sf_strerror(nullptr));
    // Without clipping, a float sample beyond full scale wraps round to the opposite sign when it
    // is stored as an integer, which is heard as a loud click.
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return out;
}

// The state must have been made for two channels and keeps its history between calls, so blocks
// have to arrive in order. The call with `last` set pushes out the delayed tail. emit must use its
// data at once, as scratch is overwritten in the next round, and it may be given 0 frames.
void resampleStereo(SRC_STATE *state, double ratio, const float *in, size_t frames, bool last,
                    std::vector<float> &scratch, const std::function<void(const float *, size_t)> &emit)
{
    // Room for the scaled block plus some slack: 8192 frames at a ratio of 2 need 8192 * 2 + 256 =
    // 16640 frames, or 33280 floats.
    scratch.resize(size_t(double(std::max<size_t>(frames, 4096)) * ratio + 256) * 2);
    SRC_DATA d;
    std::memset(&d, 0, sizeof d);
    d.data_in = in;
    d.input_frames = long(frames);
    d.src_ratio = ratio;
    d.end_of_input = last ? 1 : 0;
    do {
        d.data_out = scratch.data();
        d.output_frames = long(scratch.size() / 2);
        const int err = src_process(state, &d);
        if (err)
            throw ModelError(std::string("Resampler failed: ") + src_strerror(err));
        emit(scratch.data(), size_t(d.output_frames_gen));
        d.data_in += d.input_frames_used * 2;
        // While input remains, the loop goes on; after the last block it goes on until a round
        // produces nothing.
        d.input_frames -= d.input_frames_used;
    } while (d.input_frames > 0 || (last && d.output_frames_gen > 0));
}

// Progress covers both passes, so total is twice the length. For 1000 frames, done reaches 1000
// after the scan and 2000 after the writing.
void convertToWorkingWav(const std::string &inputPath, const std::string &outputPath, ConversionControl &control)
{
    // First pass: which channels carry sound, and how long the source is.
    ChannelScan scan;
    {
        auto dec = AudioDecoder::open(inputPath);
        // The declared length serves as an estimate during the scan; the counted frames replace it
        // afterwards.
        if (dec->frames())
            control.total.store(uint64_t(*dec->frames()) * 2);
        scan = scanChannels(*dec, &control);
        checkDecodedLength(inputPath, dec->frames(), int64_t(scan.frames), dec->sampleRate(), false);
    }
    control.total.store(scan.frames * 2);
    control.done.store(scan.frames);

    // A fresh decoder is needed because the first one is used up and not all decoders can seek.
    auto dec = AudioDecoder::open(inputPath);
    const int inChannels = dec->channels();
    const int inRate = dec->sampleRate();
    std::vector<int> left, right;
    std::vector<int> live;
    for (int c = 0; c < inChannels; ++c)
        if (scan.peak[size_t(c)] >= kDeadChannelPeak)
            live.push_back(c);
    // With no sound anywhere, all channels are kept, so a silent source still gives silent output
    // of its full length.
    if (live.empty())
        for (int c = 0; c < inChannels; ++c)
            live.push_back(c);
    if (live.size() == 1) {
        // A single live channel feeds both sides; otherwise a recording with one dead channel
        // would play on one side.
        left = right = live;
    } else {
        for (size_t i = 0; i < live.size(); ++i)
            (i % 2 == 0 ? left : right).push_back(live[i]);
    }

    // The part file lies beside the target, so the rename stays within one directory and
    // outputPath does not show a half-written file.
    const std::string temp = outputPath + ".part-" + std::to_string(::getpid());
    SNDFILE *out = openWavForWriting(temp, kWorkingSampleRate, kWorkingChannels, SF_FORMAT_PCM_24);
    // Closes, frees and deletes on whichever path leaves the function. `file` refers to the local
    // `out`, so setting that to null also stops the second close here.
    struct Cleanup {
        SNDFILE *&file;
        SRC_STATE *state = nullptr;
        std::string temp;
        bool keep = false;
        ~Cleanup()
        {
            if (file)
                sf_close(file);
            if (state)
                src_delete(state);
            if (!keep) {
                std::error_code ec;
                fs::remove(temp, ec);
            }
        }
    } cleanup{out, nullptr, temp};

    const bool resample = inRate != kWorkingSampleRate;
    const double ratio = double(kWorkingSampleRate) / inRate;
    if (resample) {
        int err = 0;
        cleanup.state = src_new(SRC_SINC_MEDIUM_QUALITY, kWorkingChannels, &err);
        if (!cleanup.state)
            throw ModelError(std::string("Resampler failed: ") + src_strerror(err));
    }
    constexpr size_t kChunk = 8192;
    std::vector<float> in(kChunk * size_t(inChannels));
    std::vector<float> stereo(kChunk * 2);
    std::vector<float> resampled(size_t(double(kChunk) * ratio + 64) * 2);
    // A short write, as on a full disk, ends the job. Zero frames are skipped because the
    // resampler can emit an empty block.
    auto writeAll = [&](const float *data, size_t frames) {
        if (frames && sf_writef_float(out, data, sf_count_t(frames)) != sf_count_t(frames))
            throw ModelError("Failed to write " + temp + ": " + sf_strerror(out));
    };
    bool ended = false;
    while (!ended) {
        if (control.cancelled.load())
            throw ModelError("Audio job cancelled");
        const size_t n = dec->read(in.data(), kChunk);
        // The end shows as an empty read, so one more round runs with n = 0; that round passes
        // `last` to the resampler and gets its tail.
        ended = n == 0;
        for (size_t f = 0; f < n; ++f) {
            const float *frame = in.data() + f * inChannels;
            float l = 0, r = 0;
            for (int c : left)
                l += frame[c];
            for (int c : right)
                r += frame[c];
            // The mean, not the sum, keeps a mix within the range of its inputs: 0.8 and 0.4 give
            // 0.6.
            stereo[f * 2] = left.empty() ? 0 : l / float(left.size());
            stereo[f * 2 + 1] = right.empty() ? stereo[f * 2] : r / float(right.size());
        }
        if (!resample)
            writeAll(stereo.data(), n);
        else
            resampleStereo(cleanup.state, ratio, stereo.data(), n, ended, resampled, writeAll);
        control.done.fetch_add(n);
    }
    sf_write_sync(out);
    // Closing comes before the rename because it completes the header. The null below then tells
    // Cleanup that the handle is gone.
    sf_close(out);
    out = nullptr;
    std::error_code ec;
    fs::rename(temp, outputPath, ec);
    if (ec)
        throw ModelError("Failed to move " + temp + " to " + outputPath + ": " + ec.message());
    // From here on the part file has become the output, so Cleanup has nothing to remove.
    cleanup.keep = true;
    control.done.store(control.total.load());
}

namespace audio_jobs {

namespace {
// What the registry keeps of a job beyond its conversion flags.
struct JobRecord {
    // Shared with the working thread, so the flags and counters outlive the record if the job is
    // forgotten while it runs.
    std::shared_ptr<ConversionControl> control;
    bool hidden = false; // a held job that "never started": no progress record
    bool crawls = false; // a held job whose progress moves on with every read
};

// Cancels for ids that do not turn up would otherwise pile up; past this number the oldest is
// dropped.
constexpr size_t kMaxEarlyCancels = 256;

// Guards g_jobs and g_earlyCancels, and is the mutex that g_released waits with. The counters
// inside a control are atomic and change without it.
std::mutex g_mutex;
std::condition_variable g_released;
std::map<std::string, JobRecord> g_jobs;
// Jobs cancelled before they began, oldest first.
std::deque<std::string> g_earlyCancels;

// Registers the job (under g_mutex); it starts cancelled when a cancel came first.
std::shared_ptr<ConversionControl> registerJob(const std::string &jobId, bool hidden, bool crawls)
{
    auto control = std::make_shared<ConversionControl>();
    const auto early = std::find(g_earlyCancels.begin(), g_earlyCancels.end(), jobId);
    if (early != g_earlyCancels.end()) {
        // An early cancel is used up by the first job that registers under its id, so a later job
        // with that id starts normally.
        g_earlyCancels.erase(early);
        control->cancelled.store(true);
    }
    g_jobs[jobId] = JobRecord{control, hidden, crawls};
    return control;
}
} // namespace

// The mutex is held just for registering, so progress and cancel calls get through during the
// conversion. The record stays after the end, whether good or bad, until forgetAudioJob removes
// it.
void normalizeAudioToWorkingWav(const std::string &inputPath, const std::string &outputPath, const std::string &jobId)
{
    std::shared_ptr<ConversionControl> control;
    {
        std::lock_guard lock(g_mutex);
        control = registerJob(jobId, false, false);
    }
    try {
        convertToWorkingWav(inputPath, outputPath, *control);
    } catch (const ModelError &e) {
        // The flag decides, not the message: a failure that comes after a cancel is also reported
        // as the cancel.
        if (control->cancelled.load())
            throw ModelError("Audio job " + jobId + " cancelled");
        throw;
    }
}

// Occupies the calling thread without converting anything, and ends by throwing. The kind of hold
// decides what audioJobProgress shows in the meantime.
void holdAudioJob(const std::string &jobId, JobHold hold, uint64_t frames)
{
    std::unique_lock lock(g_mutex);
    const auto control = registerJob(jobId, hold == JobHold::neverStarts, hold == JobHold::crawls);
    if (hold == JobHold::stalls) {
        // A stalled job stands at a tenth: 500 frames are shown as 500 of 5000.
        control->done.store(frames);
        control->total.store(frames * 10);
    } else if (hold == JobHold::crawls) {
        // With the largest possible total, a crawling job moves forward but does not reach its
        // end.
        control->total.store(std::numeric_limits<uint64_t>::max());
    }
    // Waiting releases the mutex, so others can cancel or forget the job. Comparing the control
    // pointer also ends the hold when the id has been registered again for another job.
    g_released.wait(lock, [&] {
        const auto it = g_jobs.find(jobId);
        return control->cancelled.load() || it == g_jobs.end() || it->second.control != control;
    });
    throw ModelError("Audio job " + jobId + " cancelled");
}

// Returns nothing for an unknown id and for a hidden job, so a caller cannot tell the two apart.
std::optional<AudioJobProgress> audioJobProgress(const std::string &jobId)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_jobs.find(jobId);
    if (it == g_jobs.end() || it->second.hidden)
        return std::nullopt;
    const ConversionControl &c = *it->second.control;
    // For a crawling job the query itself moves the counter; fetch_add returns the old value, so
    // adding 1 gives 1, 2, 3 on successive calls.
    const uint64_t done = it->second.crawls ? it->second.control->done.fetch_add(1) + 1 : c.done.load();
    return AudioJobProgress{done, c.total.load()};
}

// Raises the flag of a registered job, which the worker notices at its next block. An id not yet
// known is remembered once, so a cancel that overtakes the start of its job still counts.
void cancelAudioJob(const std::string &jobId)
{
    {
        std::lock_guard lock(g_mutex);
        const auto it = g_jobs.find(jobId);
        if (it != g_jobs.end()) {
            it->second.control->cancelled.store(true);
        } else if (std::find(g_earlyCancels.begin(), g_earlyCancels.end(), jobId) == g_earlyCancels.end()) {
            g_earlyCancels.push_back(jobId);
            if (g_earlyCancels.size() > kMaxEarlyCancels)
                g_earlyCancels.pop_front();
        }
    }
    // The flag was set under the mutex, so a holder cannot miss it between its test and its sleep.
    // Waking after the unlock lets the holder take the mutex at once.
    g_released.notify_all();
}

// Drops the record but does not stop a running conversion, which keeps its own control and can no
// longer be found by id. A held job, in contrast, wakes, finds its record gone and ends.
void forgetAudioJob(const std::string &jobId)
{
    {
        std::lock_guard lock(g_mutex);
        g_jobs.erase(jobId);
    }
    g_released.notify_all();
}

} // namespace audio_jobs

} // namespace corvane::engine::model
