/*
 * Measures speech in a render plan and proposes level changes without applying any. For speakers,
 * it joins each one's words into a plan of their own, renders that through an EBU R128 meter and
 * aims everyone at the shared average loudness. For single words, it reads the source audio
 * directly and compares each word's RMS level with the median of its speaker.
 */
#include "engine/model/mix_levels.h"

#include "engine/model/audio.h"
#include "engine/model/source.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace corvane::engine::model {

namespace {

// Silence, imported pieces and pieces without text or source do not count as speech in either
// measurement.
bool isWord(const RenderPiece &p) { return p.source && !p.isSilence && !p.isImported && !p.text.empty(); }

// The words of `plan` spoken by `speaker`, laid end to end.
RenderPlan wordsOf(const RenderPlan &plan, const std::optional<std::string> &speaker)
{
    RenderPlan out;
    for (const RenderPiece &p : plan.pieces) {
        if (!isWord(p) || p.speakerId != speaker)
            continue;
        // Only the timeline moves; the source range stays. Words of 0.4 s and 0.6 s from distant
        // places end up at 0 to 0.4 and 0.4 to 1.0, so pauses do not enter the measurement.
        RenderPiece q = p;
        const double len = p.timelineEnd - p.timelineStart;
        q.timelineStart = out.duration;
        q.timelineEnd = out.duration + len;
        // The speaker gain stays out here because analyzeSpeakerLevels adds it to the measured
        // value afterwards.
        q.gainDb = p.unitGainDb;
        out.duration += len;
        out.pieces.push_back(std::move(q));
    }
    return out;
}

double loudnessOf(const RenderPlan &plan)
{
    TimelineRenderer r(plan);
    ebur128_state *st = ebur128_init(2, kRenderRate, EBUR128_MODE_I);
    std::vector<float> buf(16384 * 2);
    while (size_t n = r.render(buf.data(), 16384))
        ebur128_add_frames_float(st, buf.data(), n);
    // Minus infinity stands for "nothing audible", and the caller tests for it with isfinite.
    double v = -HUGE_VAL;
    if (ebur128_loudness_global(st, &v) != EBUR128_SUCCESS)
        v = -HUGE_VAL;
    ebur128_destroy(&st);
    return v;
}

} // namespace

AutoLevelReport analyzeSpeakerLevels(const RenderPlan &plan, const MixSettings &mix,
                                     const std::vector<std::string> &speakers)
{
    AutoLevelReport report;
    double energy = 0, seconds = 0;
    for (const std::string &speaker : speakers) {
        SpeakerLevelSuggestion s;
        s.speakerId = speaker;
        s.currentGainDb = mix.gainOf(speaker);
        s.suggestedGainDb = s.currentGainDb;
        const RenderPlan words = wordsOf(plan, speaker);
        s.seconds = words.duration;
        if (words.duration < kMinSpeakerSeconds) {
            s.skipReason = "Not enough speech to measure";
        } else {
            s.measuredLufs = loudnessOf(words);
            if (!std::isfinite(s.measuredLufs)) {
                s.skipReason = "No audible speech";
            } else {
                const double effective = s.measuredLufs + s.currentGainDb;
                // Loudness is averaged as energy weighted by duration, not as decibels. Ten
                // seconds each at -20 and -26 give about -22.0, not -23.
                energy += std::pow(10.0, effective / 10.0) * words.duration;
                seconds += words.duration;
            }
        }
        report.suggestions.push_back(std::move(s));
    }
    // With no speaker measured there is no target, so the optional report values stay unset and
    // each suggestion keeps the current gain.
    if (seconds <= 0)
        return report;
    // The speakers meet at the loudness of all speech as it plays now.
    const double target = 10.0 * std::log10(energy / seconds);
    report.overallLufs = target;
    report.targetLufs = target;
    for (auto &s : report.suggestions) {
        s.targetLufs = target;
        // The target is compared with the level without speaker gain, so the suggestion replaces
        // the current gain instead of adding to it. For a target of -22, a speaker measured at -26
        // gets 4 dB.
        if (!s.skipReason)
            s.suggestedGainDb = std::clamp(target - s.measuredLufs, -60.0, 6.0);
    }
    return report;
}

std::vector<WordCorrection> wordCorrections(const RenderPlan &plan)
{
    // RMS level of each word with its unit gain.
    std::map<std::optional<std::string>, std::vector<double>> bySpeaker;
    // NaN marks pieces that were not measured, and the last loop skips them. Indexes match
    // plan.pieces.
    std::vector<double> level(plan.pieces.size(), NAN);
    std::map<const AudioSource *, std::unique_ptr<AudioDecoder>> decoders;
    std::vector<float> buf;
    for (size_t i = 0; i < plan.pieces.size(); ++i) {
        const RenderPiece &p = plan.pieces[i];
        if (!isWord(p) || p.timelineEnd - p.timelineStart < 0.08)
            continue;
        // One decoder per source is opened on first use and reused for later words, which seek
        // within it.
        auto &dec = decoders[p.source.get()];
        if (!dec)
            dec = p.source->openReader();
        const int rate = dec->sampleRate(), ch = dec->channels();
        const int64_t first = int64_t(std::llround(p.sourceStart * rate));
        const size_t frames = size_t(std::llround((p.sourceEnd - p.sourceStart) * rate));
        if (!dec->seek(first) || frames == 0)
            continue;
        buf.resize(frames * size_t(ch));
        const size_t n = dec->read(buf.data(), frames);
        double sum = 0;
        for (size_t k = 0; k < n * size_t(ch); ++k)
            sum += double(buf[k]) * buf[k];
        // Digital silence has no logarithm to take, and such a word must not pull the median down.
        if (n == 0 || sum <= 0)
            continue;
        // Mean square over the samples of all channels, in dB. A steady amplitude of 0.1 gives
        // 0.01, which is -20 dB before the unit gain.
        level[i] = 10.0 * std::log10(sum / double(n * size_t(ch))) + p.unitGainDb;
        bySpeaker[p.speakerId].push_back(level[i]);
    }
    std::map<std::optional<std::string>, double> median;
    for (auto &[speaker, levels] : bySpeaker) {
        // Partial sorting is enough to find the middle. With an even count this takes the upper of
        // the two middle values.
        std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
        median[speaker] = levels[levels.size() / 2];
    }
    std::vector<WordCorrection> out;
    for (size_t i = 0; i < plan.pieces.size(); ++i) {
        if (std::isnan(level[i]))
            continue;
        const double delta = median[plan.pieces[i].speakerId] - level[i];
        // With a median of -20, a word at -25 is left alone, while one at -35 needs 15 dB and is
        // limited to 12.
        if (std::fabs(delta) > kWordLevelTolerance)
            out.push_back({i, std::clamp(delta, -kMaxWordCorrection, kMaxWordCorrection)});
    }
    return out;
}

} // namespace corvane::engine::model
