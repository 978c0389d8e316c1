#pragma once

#include "editor_ui/views/control_support.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

namespace corvane::ui {

// The orb's fragment program: loaded once per process from the kit's bundle
// and drawn on the CPU with the uniforms of the shader contract.
class PreviewOrbProgram {
public:
    explicit PreviewOrbProgram(QByteArray source) : m_source(std::move(source)) {}
    const QByteArray &source() const { return m_source; }

    // Uniform slots: width, height, time phase (0..2pi), phaseA, phaseB, phaseC.
    using Uniforms = std::array<float, 6>;
    // Runs the program over every pixel of `target` (premultiplied ARGB).
    void render(QImage &target, const Uniforms &uniforms) const;

private:
    QByteArray m_source;
};

struct PreviewOrbConfig {
    double size = 24;
    double phaseA = 0;
    double phaseB = 0;
    double phaseC = 0;
    bool animated = true;
    bool active = false;
    bool operator==(const PreviewOrbConfig &) const = default;
};

// A small animated sphere whose look is fixed by three phases hashed from a
// text. It turns slowly when idle, quickly while active, and stands
// still while reduced motion is requested.
class PreviewOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdlePeriod{30000};
    static constexpr std::chrono::milliseconds kActivePeriod{1500};
    static constexpr const char *kProgramAsset = "packages/marsk_ui/shaders/preview_orb.frag";
    static constexpr const char *kFallbackAsset = "shaders/preview_orb.frag";

    explicit PreviewOrb(PreviewOrbConfig config, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~PreviewOrb() override;

    // An orb whose phases are hashed from `identity` (salts 1, 2, 3).
    static PreviewOrbConfig fromIdentity(const QString &identity, bool active = false);
    // FNV-1a over the UTF-16 code units, then a Murmur-style finish; 0..1.
    static double hashString(const QString &text, quint32 salt);

    // Starts loading the program the first time; every call waits for the
    // same load. Fails when neither asset path holds the program.
    static QCoro::Task<std::shared_ptr<const PreviewOrbProgram>> precache();
    static std::shared_ptr<const PreviewOrbProgram> loadedProgram();
    // Test hook: forget the loaded program and the asset paths' override.
    static void resetForTesting(std::function<QByteArray(const QString &)> loader = nullptr);

    const PreviewOrbConfig &config() const { return m_config; }
    void setConfig(PreviewOrbConfig config);

    double phase() const { return m_phase; }
    bool isRunning() const { return m_ticker.isRunning(); }
    std::optional<std::chrono::milliseconds> period() const { return m_period; }
    bool hasProgram() const { return bool(m_program); }
    PreviewOrbProgram::Uniforms uniforms() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void syncTicker();
    void tick();
    static void startLoading();
    static void whenLoaded(QObject *guard, std::function<void()> callback);

    PreviewOrbConfig m_config;
    KitTime m_time;
    double m_phase = 0;
    std::optional<std::chrono::milliseconds> m_period;
    FrameTicker m_ticker{[this] { tick(); }};
    qint64 m_lastTickMs = 0;
    std::shared_ptr<const PreviewOrbProgram> m_program;
};

// Per-key generation counters: callers put their key's counter into an
// orb's identity text, so bumping it gives every orb of that key a new look.
class PreviewOrbGenerations {
public:
    PreviewOrbGenerations() = delete;
    static int of(const QString &key);
    static int bump(const QString &key);
    static void resetForTesting();
};

} // namespace corvane::ui
