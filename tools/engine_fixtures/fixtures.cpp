/*
 * Builds synthetic recordings with known word, breath and music times and writes them as audio and
 * transcript files. makeRecording mixes everything into one mono buffer of doubles, notes the
 * times as it goes, and spreads the buffer over interleaved float channels at the end. writeAudio
 * then passes those samples to libsndfile, LAME or FFmpeg, depending on the format.
 * writeLongWorkingWav needs no Recording and computes its tone chunk by chunk while writing.
 */
#include "tools/engine_fixtures/fixtures.h"

#include <lame/lame.h>
#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace corvane::engine::fixtures {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Taken in turn by word index modulo 26, so the texts repeat after "zulu".
const char *kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
                        "juliet", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo",
                        "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "zulu"};

// Adds to the buffer instead of overwriting it. Times are in seconds and the end is clipped to the
// buffer; a word of 0.25 s at 48000 Hz covers about 12000 samples.
void addTone(std::vector<double> &mono, int rate, double start, double end, double f0, double level)
{
    const size_t a = size_t(start * rate), b = std::min(mono.size(), size_t(end * rate));
    const double len = double(b - a);
    for (size_t i = a; i < b; ++i) {
        const double t = double(i) / rate;
        // Runs from 0 to just under 1 over the word, so the envelope is near zero at both edges
        // and no click marks them.
        const double x = double(i - a) / len;
        const double env = std::sin(kPi * x); // rises and falls like a syllable
        // The weights add up to 1 + 0.5 + 0.25 + 0.15 = 1.9, so dividing by 1.9 keeps the tone
        // within level. The 700 Hz part is the same for both speakers.
        const double v = std::sin(2 * kPi * f0 * t) + 0.5 * std::sin(2 * kPi * 2 * f0 * t) +
                         0.25 * std::sin(2 * kPi * 3 * f0 * t) + 0.15 * std::sin(2 * kPi * 700 * t);
        mono[i] += level * env * v / 1.9;
    }
}

} // namespace

// The duration must not be negative, and with music it must be at least 3 s, because the music
// start is counted back from the end and becomes an unsigned index. Below about 3.95 s with music,
// no word fits and the transcript has no words.
Recording makeRecording(const RecordingSpec &spec)
{
    Recording r;
    r.sampleRate = spec.sampleRate;
    r.channels = spec.channels;
    const double musicLen = spec.music ? 3.0 : 0.0;
    // Leaves 0.3 s free after the speech. The default 12 s with music gives 12 - 3 - 0.3 = 8.7 s.
    const double speechEnd = std::max(0.0, spec.durationSeconds - musicLen - 0.3);
    std::vector<double> mono(size_t(spec.durationSeconds * spec.sampleRate), 0.0);
    // The fixed seed makes repeated runs of the same build give the same noise.
    std::mt19937 rng(7);
    r.transcript.speakers = {{"S1", std::string("Ada")}, {"S2", std::string("Ben")}};

    double t = 0.4;
    size_t n = 0;
    int breathsLeft = spec.breath ? std::max(0, spec.breathCount) : 0;
    std::normal_distribution<double> noise(0.0, 1.0);
    while (true) {
        const double len = 0.25 + 0.05 * double(n % 5);
        // A word that would pass the end is not started, so no word is cut off.
        if (t + len > speechEnd)
            break;
        // Decided by the start time: with speech up to 8.7 s, words starting after 4.35 s belong
        // to S2 and get the higher pitch.
        const bool secondSpeaker = t > speechEnd / 2;
        model::TranscriptWord w;
        w.text = kWords[n % (sizeof kWords / sizeof *kWords)];
        // Rounded to whole milliseconds. The tone below uses the rounded times too, so audio and
        // transcript agree.
        w.start = std::round(t * 1000) / 1000;
        w.end = std::round((t + len) * 1000) / 1000;
        w.speaker = secondSpeaker ? "S2" : "S1";
        // Marks words 0, 8, 16 and so on, which are the words that follow the long pauses set
        // below.
        w.paragraphStart = n == 0 || (n % 8 == 0);
        if (n == 0)
            w.topic = "Opening";
        if (n == 12)
            w.topic = "Main part";
        addTone(mono, spec.sampleRate, w.start, w.end, secondSpeaker ? 210.0 : 130.0, 0.5);
        r.transcript.words.push_back(w);
        ++n;
        // n already counts the word just added, so the gap after the first word is 0.08 + 0.04 * 1
        // = 0.12 s.
        double gap = 0.08 + 0.04 * double(n % 3);
        if (n % 8 == 0) {
            gap = 0.8; // a paragraph pause
            // A pause that reaches the end of the speech gets no breath, since no word could
            // follow it.
            if (breathsLeft > 0 && w.end + gap < speechEnd) {
                // Breath: soft band-limited noise, in the middle of the pause or right before the next word.
                const size_t k = r.breaths.size();
                const double blen = 0.3 - 0.05 * double(k % 3);
                // Even breaths start 0.25 s after the word, odd ones end 0.04 s before the next.
                // The second breath lasts 0.25 s and so starts 0.8 - 0.04 - 0.25 = 0.51 s after
                // the word. Position repeats every two breaths, length and level every three, so
                // six in a row all differ.
                const double bstart = k % 2 == 0 ? w.end + 0.25 : w.end + gap - 0.04 - blen;
                const double level = 0.06 - 0.01 * double(k % 3);
                double lp = 0;
                const size_t a = size_t(bstart * spec.sampleRate), b = size_t((bstart + blen) * spec.sampleRate);
                for (size_t i = a; i < b && i < mono.size(); ++i) {
                    // A simple low-pass: each value keeps 0.8 of the last one and takes in 0.2 of
                    // new noise, which softens the high frequencies.
                    lp = 0.8 * lp + 0.2 * noise(rng);
                    mono[i] += level * std::sin(kPi * double(i - a) / double(b - a)) * lp;
                }
                r.breaths.emplace_back(bstart, bstart + blen);
                if (k == 0) {
                    r.breathStart = bstart;
                    r.breathEnd = bstart + blen;
                }
                --breathsLeft;
            }
        }
        t = w.end + gap;
    }
    if (spec.music) {
        r.musicStart = spec.durationSeconds - musicLen;
        r.musicEnd = spec.durationSeconds;
        const double chord[] = {261.63, 329.63, 392.0};
        const size_t a = size_t(r.musicStart * spec.sampleRate);
        for (size_t i = a; i < mono.size(); ++i) {
            const double tt = double(i) / spec.sampleRate;
            // The absolute sine peaks twice a second, so the loudness swings between 0.6 and 1.0.
            const double beat = 0.6 + 0.4 * std::fabs(std::sin(kPi * 2 * tt)); // steady pulse
            double v = 0;
            for (double f : chord)
                v += std::sin(2 * kPi * f * tt);
            mono[i] += 0.12 * beat * v;
        }
    }
    // Added last, so it also lies under pauses and music. It draws from the same generator as the
    // breaths, so their number changes the hiss samples.
    if (spec.backgroundNoise)
        for (double &v : mono)
            v += 0.0056 * noise(rng);
    // Sample c of frame i sits at i * channels + c. The second channel gets 0.9 of the first, so
    // the two can be told apart, unless deadChannel silences it.
    r.samples.resize(mono.size() * size_t(spec.channels));
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < spec.channels; ++c)
            r.samples[i * spec.channels + c] = (spec.deadChannel && c > 0) ? 0.f : float(mono[i] * (c == 1 ? 0.9 : 1.0));
    return r;
}

bool canEncode(Format format)
{
    if (format == Format::M4a)
        return avcodec_find_encoder(AV_CODEC_ID_AAC) != nullptr;
    return true;
}

namespace {

void writeSndfile(const Recording &r, int format, const std::string &path)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = r.sampleRate;
    info.channels = r.channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    // libsndfile counts frames here, one sample per channel: 96000 samples in two channels are
    // 48000 frames.
    const sf_count_t frames = sf_count_t(r.samples.size() / size_t(r.channels));
    const sf_count_t written = sf_writef_float(f, r.samples.data(), frames);
    // Closed before the check, so the handle is released even when a short write throws.
    sf_close(f);
    if (written != frames)
        throw std::runtime_error("short write to " + path);
}

void writeMp3(const Recording &r, const std::string &path)
{
    if (r.channels < 1 || r.channels > 2)
        throw std::runtime_error("MP3 fixtures take one or two channels");
    lame_global_flags *gf = lame_init();
    lame_set_in_samplerate(gf, r.sampleRate);
    // Same as the input rate, so LAME doesn't resample.
    lame_set_out_samplerate(gf, r.sampleRate);
    lame_set_num_channels(gf, r.channels);
    lame_set_mode(gf, r.channels == 1 ? MONO : STEREO);
    lame_set_brate(gf, 128);
    lame_set_quality(gf, 5);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        throw std::runtime_error("LAME refused the parameters");
    }
    std::ofstream out(path, std::ios::binary);
    const size_t frames = r.samples.size() / size_t(r.channels);
    // LAME's worst case for 4096 samples, 1.25 * 4096 + 7200 = 12320 bytes; it is also enough for
    // the final flush.
    std::vector<unsigned char> buf(size_t(1.25 * 4096 + 7200));
    std::vector<float> left(4096), right(4096);
    for (size_t pos = 0; pos < frames; pos += 4096) {
        const size_t n = std::min<size_t>(4096, frames - pos);
        for (size_t i = 0; i < n; ++i) {
            left[i] = r.samples[(pos + i) * r.channels];
            // For one channel the right buffer repeats the left, so both are filled.
            right[i] = r.channels == 2 ? r.samples[(pos + i) * 2 + 1] : left[i];
        }
        const int bytes = lame_encode_buffer_ieee_float(gf, left.data(), right.data(), int(n), buf.data(), int(buf.size()));
        if (bytes < 0) {
            lame_close(gf);
            throw std::runtime_error("LAME failed");
        }
        out.write(reinterpret_cast<const char *>(buf.data()), bytes);
    }
    // LAME holds samples back between calls, so the end of the recording would be lost without
    // this.
    const int bytes = lame_encode_flush(gf, buf.data(), int(buf.size()));
    if (bytes > 0)
        out.write(reinterpret_cast<const char *>(buf.data()), bytes);
    lame_close(gf);
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeM4a(const Recording &r, const std::string &path)
{
    // This level applies to FFmpeg in the whole process, not just to this file.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        throw std::runtime_error("no AAC encoder in this FFmpeg");
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0 || !oc)
        throw std::runtime_error("cannot create " + path);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    // Used on success and on failure alike. The file is closed before the format context that
    // holds it is freed.
    auto cleanup = [&] {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
        if (oc && oc->pb)
            avio_closep(&oc->pb);
        avformat_free_context(oc);
    };
    try {
        AVStream *st = avformat_new_stream(oc, nullptr);
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->sample_rate = r.sampleRate;
        av_channel_layout_default(&ctx->ch_layout, r.channels);
        ctx->bit_rate = 128000;
        // One tick per sample, so a frame's pts is simply its first sample index.
        ctx->time_base = AVRational{1, r.sampleRate};
        // MP4 keeps the codec setup in the file header. The flag only works if it is set before
        // the encoder is opened.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            throw std::runtime_error("cannot open the AAC encoder");
        // Has to follow the opening, which fills in the codec setup copied here.
        avcodec_parameters_from_context(st->codecpar, ctx);
        st->time_base = ctx->time_base;
        if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            throw std::runtime_error("cannot write " + path);
        if (avformat_write_header(oc, nullptr) < 0)
            throw std::runtime_error("cannot write the header of " + path);
        // Takes out all packets that are ready; one frame may yield none or several. Times are
        // rescaled because writing the header may have changed the stream's time base.
        auto drain = [&] {
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
                pkt->stream_index = st->index;
                av_interleaved_write_frame(oc, pkt);
            }
        };
        const int fs = ctx->frame_size > 0 ? ctx->frame_size : 1024;
        const size_t frames = r.samples.size() / size_t(r.channels);
        for (size_t pos = 0; pos < frames; pos += size_t(fs)) {
            // Clears the fields and drops the old buffer, which the encoder may still hold, so
            // both are set up anew for each frame.
            av_frame_unref(frame);
            frame->nb_samples = fs;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = r.sampleRate;
            av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
            if (av_frame_get_buffer(frame, 0) < 0)
                throw std::runtime_error("out of memory");
            for (int c = 0; c < r.channels; ++c) {
                auto *plane = reinterpret_cast<float *>(frame->data[c]);
                // The last frame is filled up with silence. With 2500 samples and a frame size of
                // 1024, the third frame starts at 2048 and holds 452 samples and 572 zeros.
                for (int i = 0; i < fs; ++i)
                    plane[i] = pos + size_t(i) < frames ? r.samples[(pos + size_t(i)) * r.channels + c] : 0.f;
            }
            frame->pts = int64_t(pos);
            if (avcodec_send_frame(ctx, frame) < 0)
                throw std::runtime_error("AAC encoding failed");
            drain();
        }
        // A null frame tells the encoder that the input has ended, so the drain after it gets the
        // packets it held back.
        avcodec_send_frame(ctx, nullptr);
        drain();
        // Writes the index, without which an MP4 can't be played.
        av_write_trailer(oc);
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

} // namespace

void writeAudio(const Recording &recording, Format format, const std::string &path)
{
    switch (format) {
    case Format::Wav16: writeSndfile(recording, SF_FORMAT_WAV | SF_FORMAT_PCM_16, path); break;
    case Format::Wav24: writeSndfile(recording, SF_FORMAT_WAV | SF_FORMAT_PCM_24, path); break;
    case Format::Flac: writeSndfile(recording, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, path); break;
    case Format::Mp3: writeMp3(recording, path); break;
    case Format::M4a: writeM4a(recording, path); break;
    }
}

void writeTranscript(const Recording &recording, const std::string &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << model::transcriptToJson(recording.transcript);
    // One check is enough, since a stream stays failed after a bad open or write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void writeLongWorkingWav(const std::string &path, double seconds)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    // A frame takes 2 channels * 3 bytes = 6 bytes. Plain WAV stores sizes in 32 bits, so beyond
    // 4.0e9 bytes, about 13889 s, the file becomes RF64.
    if (seconds * 48000 * 6 > 4.0e9)
        info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    const int64_t total = int64_t(seconds * 48000);
    std::vector<float> buf(48000 * 2);
    for (int64_t pos = 0; pos < total; pos += 48000) {
        // The last chunk may be shorter: 2.5 s are 120000 frames, written as 48000, 48000 and
        // 24000.
        const int64_t n = std::min<int64_t>(48000, total - pos);
        for (int64_t i = 0; i < n; ++i) {
            // Counted from the start of the file, so the tone runs on without a jump between
            // chunks.
            const double tt = double(pos + i) / 48000.0;
            const float v = float(0.3 * std::sin(2 * kPi * 220 * tt) * (0.5 + 0.5 * std::sin(2 * kPi * 0.25 * tt)));
            buf[size_t(i) * 2] = v;
            buf[size_t(i) * 2 + 1] = v;
        }
        sf_writef_float(f, buf.data(), n);
    }
    sf_close(f);
}

} // namespace corvane::engine::fixtures
