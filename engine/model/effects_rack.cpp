/*
 * Renders a recording through two source effects into a new 24-bit file and keeps the effect
 * settings of each composition. renderSourceEffects pulls chunks from a reader, lets PlosiveFilter
 * and then Expander change each frame in place, and writes the chunk out. The plug-in host
 * parameters are stored and reported here but play no part in that render. One mutex guards the
 * settings, the host list, the last rendered state and the model path. initHosts must succeed
 * before parameters, setBypass or setParameter will answer, and save and restore carry the
 * settings to JSON and back.
 */
#include "engine/model/effects_rack.h"

#include "engine/model/audio.h"
#include "engine/model/errors.h"
#include "engine/model/json.h"
#include "engine/model/source.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct HostLayout {
    const char *name;
    std::vector<const char *> parameters;
};

// The parameter lists of the two stand-in hosts. Host 0 is switched by the
// host bypass only; host 1 also has a bypass parameter of its own.
const HostLayout &hostSpec(uint64_t host)
{
    // A name's position is its parameter index. Each list must be as long as the matching vector
    // in EffectsSettings (four and six values), because parameters() reads one value for each
    // name.
    static const HostLayout vantel{"Vantel", {"Exciter Drive", "Exciter Amount", "Deep Floor Amount", "Deep Floor Tone"}};
    static const HostLayout clampel{"Clampel", {"Threshold", "Ratio", "Attack", "Release", "Amount", "Bypass"}};
    return host == 0 ? vantel : clampel;
}

// Step size of a one-pole smoother that covers about 63 % of a jump in `seconds`. For 0.002 s at
// 48000 Hz that is 96 samples, so each sample closes 1 - exp(-1/96), about 1 %, of the remaining
// distance.
float coef(double seconds, int rate) { return float(1.0 - std::exp(-1.0 / (seconds * rate))); }

// Downward expander: what falls well below the speech around it (room
// tails, noise between words) is pushed further down, at most by `range` dB.
// The threshold follows the recent speech level, so loud and quiet
// recordings are treated alike.
struct Expander {
    float below = 0, ratio = 1, range = 0;
    float env = 0, level = 0, gainDb = 0;
    float attack = 0, release = 0, gainRelease = 0, levelDecay = 1;
    bool active = false;

    // The parameter `level` hides the member of the same name in here; the member tracks the
    // speech level and starts at 0. The parameter indexes the five-entry tables directly, so the
    // caller must keep it at 4 or below.
    Expander(uint8_t level, int rate)
    {
        static const float belows[] = {0, 30, 24, 18, 14};
        static const float ratios[] = {1, 1.5f, 2, 3, 4};
        static const float ranges[] = {0, 6, 12, 18, 24};
        active = level > 0;
        below = belows[level];
        ratio = ratios[level];
        range = ranges[level];
        attack = coef(0.002, rate);
        release = coef(0.06, rate);
        gainRelease = coef(0.03, rate);
        levelDecay = float(std::pow(10.0, -6.0 / 20.0 / rate)); // the speech level sinks 6 dB a second
    }
    // Takes the peak of one frame over its channels and returns the factor for that frame. Call it
    // once per frame and in order, since each smoothing step stands for one sample period.
    float gain(float peak)
    {
        env += (peak > env ? attack : release) * (peak - env);
        // Rises with the envelope at once but sinks slowly, so a pause between words hardly moves
        // the threshold.
        level = std::max(env, level * levelDecay);
        // The floor of 1e-9 (-180 dB) keeps the logarithm finite on digital silence.
        const float db = 20.f * std::log10(std::max(env, 1e-9f));
        const float threshold = 20.f * std::log10(std::max(level, 1e-9f)) - below;
        // With effect level 2 (below 24, ratio 2, range 12) and speech at -20 dB the threshold is
        // -44 dB. An envelope of -50 dB then gets -6 dB; one of -60 dB would get -16 dB and is
        // held at -12 dB.
        const float target = db < threshold ? std::max(-range, (db - threshold) * (ratio - 1)) : 0.f;
        // Opens at once, closes smoothly.
        gainDb = target > gainDb ? target : gainDb + gainRelease * (target - gainDb);
        return std::pow(10.f, gainDb / 20.f);
    }
};

// Plosive repair: where a low-frequency burst dominates (a "p" or "b" hitting
// the microphone), the content below about 150 Hz is faded out.
struct PlosiveFilter {
    bool active = false;
    float a = 0, fast = 0, slow = 0, mix = 0;
    std::vector<float> lp;
    float lowEnv = 0, highEnv = 0;

    // Each channel has its own low-pass state, but the envelopes and the mix are shared, so a
    // burst in one channel fades the lows of all channels by the same share.
    PlosiveFilter(bool on, int rate, int channels) : active(on), lp(size_t(channels), 0.f)
    {
        a = float(1.0 - std::exp(-2.0 * kPi * 150.0 / rate));
        fast = coef(0.003, rate);
        slow = coef(0.04, rate);
    }
    void process(float *frame, int channels)
    {
        float low = 0, high = 0;
        for (int c = 0; c < channels; ++c) {
            lp[size_t(c)] += a * (frame[c] - lp[size_t(c)]);
            low = std::max(low, std::fabs(lp[size_t(c)]));
            high = std::max(high, std::fabs(frame[c] - lp[size_t(c)]));
        }
        lowEnv += fast * (low - lowEnv);
        highEnv += fast * (high - highEnv);
        // The low band must be loud in itself and also dominate the rest. A low envelope of 0.2 is
        // a burst beside a high one of 0.08, but not beside 0.12.
        const float burst = lowEnv > 0.05f && lowEnv > 2.f * highEnv ? 1.f : 0.f;
        // The fade sets in with the 3 ms constant to catch the start of a burst and lets go with
        // the 40 ms one.
        mix += (burst > mix ? fast : slow) * (burst - mix);
        for (int c = 0; c < channels; ++c)
            frame[c] -= mix * lp[size_t(c)];
    }
};

Json floats(const std::vector<float> &v)
{
    Json a = Json::array();
    for (float f : v)
        a.push(double(f));
    return a;
}

// The fallback also fixes the length: a list of another size is dropped whole, so the result can
// be indexed like the defaults. Values are held within 0 to 1.
std::vector<float> floatsFrom(const Json &a, std::vector<float> fallback)
{
    if (!a.isArray() || a.items().size() != fallback.size())
        return fallback;
    for (size_t i = 0; i < fallback.size(); ++i)
        fallback[i] = std::clamp(float(a.items()[i].asNumber(fallback[i])), 0.f, 1.f);
    return fallback;
}

} // namespace

void renderSourceEffects(const AudioSource &source, const EffectsSettings &settings, const std::string &outputPath,
                         RenderControl control, double from, double to)
{
    // The reader is opened before the output, so a source that fails to open does not touch the
    // output path.
    auto dec = source.openReader();
    const int rate = dec->sampleRate(), ch = dec->channels();
    SNDFILE *out = openWavForWriting(outputPath, rate, ch, SF_FORMAT_PCM_24);
    // Cleans up on each way out. Unless `keep` was set, a cancelled or failed render closes the
    // handle first and then deletes the partial file.
    struct Closer {
        SNDFILE *f;
        std::string path;
        bool keep = false;
        ~Closer()
        {
            if (f)
                sf_close(f);
            if (!keep) {
                std::error_code ec;
                fs::remove(path, ec);
            }
        }
    } closer{out, outputPath};

    // The cap keeps the table index in range. Both processors live outside the loop because their
    // envelopes must run on across chunk borders.
    Expander expander(std::min<uint8_t>(settings.dereverbLevel, 4), rate);
    PlosiveFilter plosive(settings.plosiveRepair, rate, ch);
    // At least 1, so that a source reporting no frames does not cause a division by zero.
    const double total = double(std::max<int64_t>(source.frames(), 1));
    constexpr size_t kChunk = 8192;
    std::vector<float> buf(kChunk * size_t(ch));
    int64_t done = 0;
    while (true) {
        // Checked once per chunk, so a cancel takes effect after at most 8192 more frames. Either
        // pointer in `control` may be null.
        if (control.cancelled && control.cancelled->load())
            throw ModelError("cancelled");
        const size_t n = dec->read(buf.data(), kChunk);
        if (n == 0)
            break;
        for (size_t f = 0; f < n; ++f) {
            float *frame = buf.data() + f * size_t(ch);
            // Plosives go first, so the expander measures its peak on the repaired frame and a
            // removed burst does not raise the speech level it follows.
            if (plosive.active)
                plosive.process(frame, ch);
            if (expander.active) {
                float peak = 0;
                for (int c = 0; c < ch; ++c)
                    peak = std::max(peak, std::fabs(frame[c]));
                const float g = expander.gain(peak);
                for (int c = 0; c < ch; ++c)
                    frame[c] *= g;
            }
        }
        if (sf_writef_float(out, buf.data(), sf_count_t(n)) != sf_count_t(n))
            throw ModelError("Failed to write " + outputPath + ": " + sf_strerror(out));
        done += int64_t(n);
        // Maps this file's share onto the whole: with `from` 0.5 and `to` 1, a half-finished file
        // reports 0.75. The minimum holds it at `to` if more frames arrive than were announced.
        if (control.progress)
            control.progress->store(from + (to - from) * std::min(1.0, double(done) / total));
    }
    // The handle is given up before the explicit close, or the destructor would close it a second
    // time when the throw below unwinds. `keep` is still false then, so the unfinished file is
    // deleted.
    closer.f = nullptr;
    if (sf_close(out) != 0)
        throw ModelError("Failed to finish " + outputPath);
    closer.keep = true;
}

// ---- settings ----------------------------------------------------------------------

EffectsSettings EffectsRack::settings(uint64_t commitId) const
{
    std::lock_guard lock(m_mutex);
    return m_byComposition.get(commitId);
}

// Takes no lock itself: settings() locks and returns a copy, and locking the non-recursive mutex
// around that call would deadlock.
EffectsState EffectsRack::state(uint64_t commitId) const
{
    const EffectsSettings s = settings(commitId);
    EffectsState st;
    st.vantelEnabled = !s.vantelBypassed;
    st.value2 = s.vantel[0];
    st.exciterRaw = s.vantel[1];
    st.deepFloorRaw = s.vantel[2];
    st.value5 = s.vantel[3];
    // Clampel runs only when both switches allow it. Its own bypass parameter starts at 1, so
    // clearing the host bypass alone still reports it as disabled.
    st.clampelEnabled = !s.clampelBypassed && s.clampel[5] < 0.5f;
    st.value7 = s.clampel[0];
    st.value8 = s.clampel[1];
    st.value9 = s.clampel[2];
    st.value10 = s.clampel[3];
    st.clampelRaw = s.clampel[4];
    st.dereverbLevel = s.dereverbLevel;
    st.plosiveRepairEnabled = s.plosiveRepair;
    return st;
}

// The order of the paths decides the host index. The list is built locally and stored at the end,
// so a missing bundle leaves the previous hosts in place.
std::vector<VstHost> EffectsRack::initHosts(const std::vector<std::string> &bundlePaths)
{
    if (bundlePaths.empty() || bundlePaths.size() > 2)
        throw ModelError("Expected one or two plug-in bundles (the Vantel chain, then Clampel), got " +
                         std::to_string(bundlePaths.size()));
    std::vector<VstHost> hosts;
    for (size_t i = 0; i < bundlePaths.size(); ++i) {
        std::error_code ec;
        if (bundlePaths[i].empty() || !fs::exists(bundlePaths[i], ec))
            throw ModelError("Plug-in bundle not found: " + bundlePaths[i]);
        const HostLayout &layout = hostSpec(i);
        hosts.push_back(VstHost{layout.name, bundlePaths[i], 48000.0, layout.parameters.size(), true});
    }
    std::lock_guard lock(m_mutex);
    m_hosts = hosts;
    return hosts;
}

// The caller must hold m_mutex, since this reads m_hosts. With a single bundle loaded, index 1 is
// refused.
void EffectsRack::checkHost(uint64_t hostIndex) const
{
    if (m_hosts.empty())
        throw ModelError("The plug-in hosts are not loaded");
    if (hostIndex >= m_hosts.size())
        throw ModelError("Unknown plug-in host " + std::to_string(hostIndex));
}

std::vector<VstParameter> EffectsRack::parameters(uint64_t commitId, uint64_t hostIndex) const
{
    std::lock_guard lock(m_mutex);
    checkHost(hostIndex);
    const EffectsSettings s = m_byComposition.get(commitId);
    const EffectsSettings defaults;
    const auto &values = hostIndex == 0 ? s.vantel : s.clampel;
    const auto &initial = hostIndex == 0 ? defaults.vantel : defaults.clampel;
    std::vector<VstParameter> out;
    const HostLayout &layout = hostSpec(hostIndex);
    for (size_t i = 0; i < layout.parameters.size(); ++i)
        out.push_back(VstParameter{i, layout.parameters[i], values[i], 0.f, 1.f, "", initial[i]});
    return out;
}

bool EffectsRack::setBypass(uint64_t commitId, uint64_t hostIndex, bool bypass)
{
    std::lock_guard lock(m_mutex);
    checkHost(hostIndex);
    // Compares against the settings in force before touching slot(), so a write that changes
    // nothing returns early.
    const EffectsSettings now = m_byComposition.get(commitId);
    if ((hostIndex == 0 ? now.vantelBypassed : now.clampelBypassed) == bypass)
        return false;
    (hostIndex == 0 ? m_byComposition.slot(commitId).vantelBypassed : m_byComposition.slot(commitId).clampelBypassed) = bypass;
    return true;
}

// Values this close are the same setting: an amount read back as a 32-bit
// value and mapped again may land one rounding step away from what was stored.
static constexpr float kSameParameterValue = 1e-6f;

bool EffectsRack::setParameter(uint64_t commitId, uint64_t hostIndex, uint64_t paramIndex, float value)
{
    // Must come before the clamp, which would let NaN through.
    if (!std::isfinite(value))
        throw ModelError("A plug-in parameter value must be a finite number");
    std::lock_guard lock(m_mutex);
    checkHost(hostIndex);
    const EffectsSettings now = m_byComposition.get(commitId);
    const auto &current = hostIndex == 0 ? now.vantel : now.clampel;
    if (paramIndex >= current.size())
        throw ModelError("Plug-in host " + std::to_string(hostIndex) + " has no parameter " + std::to_string(paramIndex));
    const float clamped = std::clamp(value, 0.f, 1.f);
    // Compares the clamped value: writing 1.5 to a parameter that stands at 1 is no change.
    if (std::fabs(current[paramIndex] - clamped) <= kSameParameterValue)
        return false;
    auto &values = hostIndex == 0 ? m_byComposition.slot(commitId).vantel : m_byComposition.slot(commitId).clampel;
    values[paramIndex] = clamped;
    return true;
}

void EffectsRack::setSourceEffects(uint64_t commitId, uint8_t dereverbLevel, bool plosiveRepair)
{
    std::lock_guard lock(m_mutex);
    EffectsSettings &s = m_byComposition.slot(commitId);
    s.dereverbLevel = dereverbLevel;
    s.plosiveRepair = plosiveRepair;
}

std::pair<uint8_t, bool> EffectsRack::rendered() const
{
    std::lock_guard lock(m_mutex);
    return m_rendered;
}

// Level and flag are stored under one lock, so rendered() cannot return a mix of two renders.
void EffectsRack::setRendered(uint8_t dereverbLevel, bool plosiveRepair)
{
    std::lock_guard lock(m_mutex);
    m_rendered = {dereverbLevel, plosiveRepair};
}

void EffectsRack::setEnhancementModelPath(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_enhancementModel = path;
}

std::string EffectsRack::enhancementModelPath() const
{
    std::lock_guard lock(m_mutex);
    return m_enhancementModel;
}

std::string EffectsRack::save() const
{
    std::lock_guard lock(m_mutex);
    if (m_byComposition.all().empty())
        return {};
    Json list = Json::array();
    for (const auto &[id, s] : m_byComposition.all()) {
        Json o = Json::object();
        o.set("composition", id);
        o.set("vantelBypassed", s.vantelBypassed);
        o.set("clampelBypassed", s.clampelBypassed);
        o.set("vantel", floats(s.vantel));
        o.set("clampel", floats(s.clampel));
        o.set("dereverbLevel", int(s.dereverbLevel));
        o.set("plosiveRepair", s.plosiveRepair);
        list.push(std::move(o));
    }
    Json doc = Json::object();
    doc.set("compositions", std::move(list));
    return doc.dump();
}

// Builds the complete map before taking the lock, so text that does not parse leaves the current
// settings untouched. If a composition is listed twice, the later entry wins.
void EffectsRack::restore(const std::string &saved)
{
    Json doc;
    try {
        doc = Json::parse(saved);
    } catch (const std::exception &e) {
        throw ModelError(std::string("effect settings: ") + e.what());
    }
    std::map<uint64_t, EffectsSettings> next;
    for (const Json &o : doc["compositions"].items()) {
        EffectsSettings s;
        s.vantelBypassed = o["vantelBypassed"].asBool(true);
        s.clampelBypassed = o["clampelBypassed"].asBool(true);
        s.vantel = floatsFrom(o["vantel"], s.vantel);
        s.clampel = floatsFrom(o["clampel"], s.clampel);
        const double level = o["dereverbLevel"].asNumber();
        // A level outside 0 to 4 turns the effect off instead of being clamped; a fraction such as
        // 2.7 is cut to 2.
        s.dereverbLevel = level >= 0 && level <= 4 ? uint8_t(level) : 0;
        s.plosiveRepair = o["plosiveRepair"].asBool();
        next[uint64_t(o["composition"].asNumber())] = std::move(s);
    }
    std::lock_guard lock(m_mutex);
    m_byComposition.all() = std::move(next);
}

// Forgets the settings and the rendered state, but keeps the loaded hosts and the enhancement
// model path.
void EffectsRack::reset()
{
    std::lock_guard lock(m_mutex);
    m_byComposition.all().clear();
    m_rendered = {0, false};
}

} // namespace corvane::engine::model
