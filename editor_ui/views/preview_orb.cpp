/*
 * Paints an animated shaded ball whose colours derive from an identity string, computing each
 * pixel on the CPU. One program is loaded for the whole process, on a later turn of the event
 * loop; widgets created earlier register a callback and stay empty until it arrives. From then on
 * the ticker state, a phase in 0..1 and the config become uniforms, and paintEvent renders them to
 * an image. The program store and the generation counters are shared statics without a lock, so
 * use them from one thread.
 */
#include "editor_ui/views/preview_orb.h"

#include "editor_ui/runtime/completion.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/views/vesk_icon.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <stdexcept>

namespace corvane::ui {

namespace {

// Load state shared by all orbs. The started flag stays set after a failure, so a failed load is
// not tried again until the state is reset.
struct ProgramStore {
    bool started = false;
    std::shared_ptr<const PreviewOrbProgram> program;
    Completion loading;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners;
    std::function<QByteArray(const QString &)> loader;
};

ProgramStore &store()
{
    // Never deleted, so it can still be reached while other statics are being destroyed at exit.
    static ProgramStore *s = new ProgramStore;
    return *s;
}

// "packages/<bundle>/<path>" is an asset of a kit bundle; anything else an
// asset of the application's own resources.
QByteArray readAsset(const QString &key)
{
    // An installed loader answers for each key, including bundle keys, in place of the real
    // resources.
    if (store().loader)
        return store().loader(key);
    static const QString prefix = QStringLiteral("packages/") + QLatin1String(kKitBundle) + QLatin1Char('/');
    if (key.startsWith(prefix))
        return IconCache::assetText(key.mid(prefix.size()));
    QFile file(QStringLiteral(":/") + key);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QHash<QString, int> &generationCounts()
{
    static QHash<QString, int> counts;
    return counts;
}

double smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Takes the hue in turns, and any real value wraps into 0..1, so callers may add offsets freely.
// Hue 0 gives v for red and v * (1 - s) for green and blue.
void hsvToRgb(double h, double s, double v, double out[3])
{
    const double offsets[3] = {0.0, 2.0 / 3.0, 1.0 / 3.0};
    for (int i = 0; i < 3; ++i) {
        double k = h + offsets[i];
        k -= std::floor(k);
        const double p = std::abs(k * 6.0 - 3.0);
        out[i] = v * (1.0 + (std::clamp(p - 1.0, 0.0, 1.0) - 1.0) * s);
    }
}

} // namespace

// Expects a 32-bit premultiplied image and the uniforms in the order width, height, time, phase A,
// B, C.
void PreviewOrbProgram::render(QImage &target, const Uniforms &u) const
{
    const double w = u[0], h = u[1], time = u[2], pa = u[3], pb = u[4], pc = u[5];
    const double side = std::min(w, h);
    if (side <= 0)
        return;
    const double lx = -0.45, ly = -0.55, lz = 0.7;
    const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    for (int y = 0; y < target.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = 0; x < target.width(); ++x) {
            // Samples at the pixel centre, in units of half the shorter side, so the ball stays
            // round in an oblong image.
            const double ux = (x + 0.5 - 0.5 * w) / (0.5 * side);
            const double uy = (y + 0.5 - 0.5 * h) / (0.5 * side);
            const double r = std::hypot(ux, uy);
            // Fades the rim over one pixel: with a side of 100 it runs from radius 0.90 to 0.92,
            // and 0.02 * 50 = 1.
            const double edge = 1.0 - smoothstep(0.92 - 2.0 / side, 0.92, r);
            if (edge <= 0) {
                // The image starts with undefined contents, so pixels outside the ball must be
                // cleared explicitly.
                row[x] = 0;
                continue;
            }
            const double px = ux / 0.92, py = uy / 0.92;
            const double rr = std::clamp(std::hypot(px, py), 0.0, 1.0);
            const double angle = std::atan2(py, px);
            // The whole factor 3 keeps the pattern continuous where atan2 jumps from pi to -pi.
            // Time enters both sines with factor 1 or -1, so a full turn of 2 pi joins up without
            // a seam.
            const double swirl = 0.5 + 0.5 * std::sin(3.0 * angle + time + 2 * M_PI * pb + 4.0 * rr);
            const double drift = 0.5 + 0.5 * std::sin(2.5 * px + 1.5 * py - time + 2 * M_PI * pc);
            double a[3], b[3];
            hsvToRgb(pa + 0.12 * swirl, 0.62, 0.98, a);
            hsvToRgb(pa + 0.35 + 0.2 * pc, 0.72, 0.82, b);
            const double m = smoothstep(0.05, 0.95, drift * (1.0 - 0.4 * rr));
            // Height of the sphere's surface over this point, and so the z part of its unit
            // normal.
            const double nz = std::sqrt(std::max(0.0, 1.0 - rr * rr));
            const double ndotl = (px * lx + py * ly + nz * lz) / ll;
            const double diffuse = 0.55 + 0.45 * std::max(ndotl, 0.0);
            // reflect(-l, n).z = -l.z + 2 (n.l) n.z
            const double rz = -lz / ll + 2 * ndotl * nz;
            const double specular = std::pow(std::max(rz, 0.0), 12.0);
            int c[3];
            for (int i = 0; i < 3; ++i) {
                const double v = (a[i] + (b[i] - a[i]) * m) * diffuse + 0.35 * specular;
                // Colour is multiplied by the coverage because the format is premultiplied; a
                // channel above its alpha would be invalid.
                c[i] = int(std::round(std::clamp(v * edge, 0.0, 1.0) * 255));
            }
            row[x] = qRgba(c[0], c[1], c[2], int(std::round(edge * 255)));
        }
    }
}

// --- hashing and generations ------------------------------------------------------------

double PreviewOrb::hashString(const QString &text, quint32 salt)
{
    // The salt changes the starting state, so one text gives unrelated values for different salts.
    // The unsigned arithmetic wraps by design, and any change to it recolours existing identities.
    quint32 h = 0x811C9DC5u ^ salt;
    for (const QChar unit : text) {
        h ^= unit.unicode();
        h *= 16777619u;
    }
    const quint32 x = (h ^ (h >> 13)) * 0x5BD1E995u;
    // Keeps 16 bits, so the result is one of 65536 steps from 0 to 1, both included.
    return double((x ^ (x >> 15)) & 0xFFFFu) / 65535.0;
}

PreviewOrbConfig PreviewOrb::fromIdentity(const QString &identity, bool active)
{
    PreviewOrbConfig c;
    c.phaseA = hashString(identity, 1);
    c.phaseB = hashString(identity, 2);
    c.phaseC = hashString(identity, 3);
    c.active = active;
    return c;
}

int PreviewOrbGenerations::of(const QString &key) { return generationCounts().value(key, 0); }

// A missing key starts at 0, so the first bump returns 1. Reading with of() does not create an
// entry.
int PreviewOrbGenerations::bump(const QString &key)
{
    int &count = generationCounts()[key];
    return ++count;
}

void PreviewOrbGenerations::resetForTesting() { generationCounts().clear(); }

// --- program loading ------------------------------------------------------------------

void PreviewOrb::startLoading()
{
    ProgramStore &s = store();
    if (s.started)
        return;
    // Set before the load is queued, so further calls in the meantime do not queue another.
    s.started = true;
    // Loading finishes on a later turn of the event loop, like any asset load.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            ProgramStore &st = store();
            QByteArray source = readAsset(QString::fromLatin1(kProgramAsset));
            if (source.isEmpty())
                source = readAsset(QString::fromLatin1(kFallbackAsset));
            if (!source.isEmpty())
                st.program = std::make_shared<const PreviewOrbProgram>(source);
            // Taken out of the store first, so a callback that registers a listener does not
            // change the list being walked. The program is already set when waiters and callbacks
            // run.
            auto listeners = std::move(st.listeners);
            st.listeners.clear();
            // Completes on failure too, so that precache() can wake up and throw instead of
            // waiting forever.
            st.loading.complete(bool(st.program));
            if (!st.program)
                return;
            for (auto &[guard, callback] : listeners)
                if (guard)
                    callback();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::shared_ptr<const PreviewOrbProgram>> PreviewOrb::precache()
{
    startLoading();
    const Completion loading = store().loading;
    co_await loading.wait();
    // A copy: the task's promise moves whatever it is given.
    std::shared_ptr<const PreviewOrbProgram> program = store().program;
    if (!program)
        throw std::runtime_error("the preview orb's program could not be loaded");
    co_return program;
}

std::shared_ptr<const PreviewOrbProgram> PreviewOrb::loadedProgram() { return store().program; }

void PreviewOrb::whenLoaded(QObject *guard, std::function<void()> callback)
{
    startLoading();
    store().listeners.emplace_back(QPointer<QObject>(guard), std::move(callback));
}

void PreviewOrb::resetForTesting(std::function<QByteArray(const QString &)> loader)
{
    ProgramStore &s = store();
    s.started = false;
    s.program.reset();
    s.loading = Completion();
    s.listeners.clear();
    s.loader = std::move(loader);
}

// --- the view --------------------------------------------------------------------------

PreviewOrb::PreviewOrb(PreviewOrbConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(config), m_time(time)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    // Checked first, because whenLoaded only queues callbacks for a load that has yet to finish.
    if (auto program = store().program) {
        m_program = program;
    } else {
        // The widget is its own guard: if it is destroyed before the load ends, the callback is
        // skipped.
        whenLoaded(this, [this] {
            m_program = store().program;
            update();
        });
    }
    connect(&MotionPreference::instance(), &MotionPreference::changed, this, [this] { syncTicker(); });
    syncTicker();
}

PreviewOrb::~PreviewOrb() { m_ticker.stop(); }

QSize PreviewOrb::sizeHint() const
{
    const int side = int(std::ceil(m_config.size));
    return QSize(side, side);
}

void PreviewOrb::setConfig(PreviewOrbConfig config)
{
    const bool resized = config.size != m_config.size;
    m_config = config;
    if (resized)
        setFixedSize(sizeHint());
    syncTicker();
    update();
}

// Brings the ticker in line with the motion setting and config. Stopping keeps the phase, so the
// orb freezes at its current frame and later resumes from there.
void PreviewOrb::syncTicker()
{
    if (MotionPreference::reduceMotion() || !m_config.animated) {
        m_ticker.stop();
        m_period.reset();
        update();
        return;
    }
    const std::chrono::milliseconds period = m_config.active ? kActivePeriod : kIdlePeriod;
    if (m_ticker.isRunning() && m_period == period)
        return;
    // A running ticker only gets the new period. The phase is a fraction of a cycle, so switching
    // between idle and active changes the speed without a jump.
    m_period = period;
    if (!m_ticker.isRunning()) {
        // Restarts the time base, so the time spent stopped does not count as one huge step.
        m_lastTickMs = m_time.clock.steadyMs();
        m_ticker.start(m_time.timers);
    }
}

void PreviewOrb::tick()
{
    const qint64 now = m_time.clock.steadyMs();
    const qint64 dt = now - m_lastTickMs;
    m_lastTickMs = now;
    if (!m_period || dt <= 0)
        return;
    // Adds the elapsed share of a cycle, so the speed does not depend on the frame rate: 100 ms of
    // a 4000 ms period adds 0.025. Dropping the whole part keeps the phase below 1 even after a
    // long stall.
    m_phase += double(dt) / double(m_period->count());
    m_phase -= std::floor(m_phase);
    update();
}

PreviewOrbProgram::Uniforms PreviewOrb::uniforms() const
{
    return {float(width()), float(height()), float(m_phase * 2 * M_PI), float(m_config.phaseA),
            float(m_config.phaseB), float(m_config.phaseC)};
}

void PreviewOrb::paintEvent(QPaintEvent *)
{
    if (!m_program)
        return;
    const qreal dpr = devicePixelRatioF();
    // Renders in device pixels to stay sharp: 50 wide at a ratio of 1.25 gives 62.5, rounded up to
    // 63.
    QImage image(QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    PreviewOrbProgram::Uniforms u = uniforms();
    // The uniforms carry the logical size, but the program needs the size of the image it fills.
    u[0] = float(image.width());
    u[1] = float(image.height());
    m_program->render(image, u);
    // Makes the painter draw the image at its logical size again.
    image.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.drawImage(QPointF(0, 0), image);
}

} // namespace corvane::ui
