/*
 * Lets the user place speakers around a listener, by dragging avatars on a half-circle radar, with
 * the arrow keys, or from an angle menu in each speaker's row. The panel owns the data and the
 * selection and pushes both down through refresh() to the radar and the rows. A new angle is not
 * stored here: it goes out through the speaker's onAngleChanged and shows once setData brings it
 * back. Callbacks may therefore replace data, closures or widgets while a handler is still
 * running, which is why many are copied before they are called. Speech levels reach the radar
 * separately, through a notifier and a frame ticker.
 */
#include "editor_ui/panels/spatial_panel.h"

#include "corvane/live_guard.h"
#include "editor_ui/data/speaker_palette.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/vesk_dropdown.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

// --- angle rules ----------------------------------------------------------------------

int SpatialAngle::nearestPreset(double degrees)
{
    int best = presets.front();
    for (int p : presets)
        if (std::abs(degrees - p) < std::abs(degrees - best))
            best = p;
    return best;
}

// Zero degrees is straight up and positive angles go to the right, hence sine for x and cosine for
// y, which is subtracted because y grows downwards. At 0 the result is (centerX, centerY -
// radius). Angles outside the allowed range land on its ends.
QPointF SpatialAngle::positionForDegrees(double degrees)
{
    const double d = std::clamp(degrees, double(minDegrees), double(maxDegrees));
    const double theta = d * M_PI / 180.0;
    return {SpatialRadarLayout::centerX + SpatialRadarLayout::radius * std::sin(theta),
            SpatialRadarLayout::centerY - SpatialRadarLayout::radius * std::cos(theta)};
}

// The inverse of positionForDegrees, snapped to a preset. atan2 gets the horizontal offset first
// so that zero points up: a point level with the centre on its right gives 90, on its left -90.
// The distance from the centre plays no part, so the pointer may leave the orbit during a drag.
int SpatialAngle::degreesFromPosition(QPointF point)
{
    const double raw = std::atan2(point.x() - SpatialRadarLayout::centerX, SpatialRadarLayout::centerY - point.y())
                       * 180.0 / M_PI;
    return nearestPreset(roundHalfAwayFromZero(raw));
}

QString SpatialAngle::formatLabel(int degrees) { return QString::number(degrees) + QChar(0x00B0); }

// Works out the half width and intensity of a speaker's light from the resting values w and k. A
// measured level wins over isSpeaking: at w = 18, k = 0.55 and level 0.5 the half width is 18 *
// 1.75 = 31.5 and the intensity 0.6325. A level of 0.001 or less gives the resting light even if
// isSpeaking is set.
SpatialLight adjustSpatialLight(double w, double k, std::optional<double> level, bool isSpeaking, bool reduceMotion)
{
    const double c = std::min(1.0, 1.15 * k);
    if (level) {
        if (*level > 0.001)
            return {w * (1 + 1.5 * *level), c};
        return {w, k};
    }
    if (isSpeaking) {
        // Without a measured level the light brightens, and it widens just when motion is reduced:
        // 18 becomes 18 * 1.96 = 35.28. Otherwise the factor is 1.
        const double pulse = reduceMotion ? 0.6 : 0.0;
        return {w * (1 + 1.6 * pulse), c};
    }
    return {w, k};
}

namespace {

QColor spatialInitialsColor(const AppColorsExt &set, const SpatialSpeakerData &s)
{
    if (s.isUnknown)
        return set.onColoredFill;
    return SpeakerPalette::avatarTextForIdentityColor(set.brightness, s.color);
}

// Draws the avatar for both the radar and the rows, so the two look alike. The painter's state is
// saved and restored, which lets the caller go on with its own pen and font.
void paintSpatialAvatar(QPainter &p, const QRectF &box, const SpatialSpeakerData &s, bool highlighted,
                        const AppColorsExt &set)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(s.color);
    p.drawEllipse(box);
    if (highlighted) {
        p.setPen(QPen(set.speakerRing, 1));
        p.setBrush(Qt::NoBrush);
        // The inset of half a pixel keeps the 1 px ring inside the box, where the widget's edge
        // would otherwise clip it.
        p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    TextStyle style = AppTextStyles::bodyMediumXS();
    // A 24 px avatar gets 24 * 0.42 = 10.08; the floor of 8 takes over for boxes below about 19
    // px.
    style.size = std::max(8.0, box.height() * 0.42);
    p.setFont(style.font());
    p.setPen(spatialInitialsColor(set, s));
    p.drawText(box, Qt::AlignCenter, s.initials);
    p.restore();
}

// Replaces the colour's own alpha instead of multiplying it, and clamps because QColor accepts
// alpha from 0 to 1.
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
    return c;
}

// One stroke or fill drawn into a layer of its own and blurred before it is
// laid onto the drawing.
void blurredLayer(QPainter &onto, const QSize &size, double scale, double sigma,
                  const std::function<void(QPainter &)> &draw)
{
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before the blur touches the image's pixels, as an
        // image should not be changed while a painter is active on it.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.scale(scale, scale);
        draw(lp);
    }
    gaussianBlur(layer, sigma * scale);
    onto.drawImage(0, 0, layer);
}

// Converts a speaker's angle into the screen angle measured from the positive x axis, clockwise
// because y points down. Straight up, 0 degrees, becomes -90. Qt's arcs and conical gradients
// count counter-clockwise, so the drawing code negates this value.
double orbitAngleOf(int degrees)
{
    const QPointF at = SpatialAngle::positionForDegrees(degrees);
    return std::atan2(at.y() - SpatialRadarLayout::centerY, at.x() - SpatialRadarLayout::centerX) * 180.0 / M_PI;
}

QRectF orbitBox()
{
    const double r = SpatialRadarLayout::radius;
    return {SpatialRadarLayout::centerX - r, SpatialRadarLayout::centerY - r, 2 * r, 2 * r};
}

} // namespace

// --- avatar on the radar ----------------------------------------------------------------

class SpatialAvatarButton : public QWidget, public AccessibleButtonNode {
public:
    SpatialAvatarButton(SpatialRadar *radar, QString id) : QWidget(radar), m_radar(radar), m_id(std::move(id))
    {
        installControlAccessibility();
        setObjectName(m_id);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(24, 24);
    }
    SpatialSpeakerData speaker;
    bool highlighted = false;
    std::function<void()> onSelect;

    QString accessibleButtonLabel() const override
    {
        return speaker.name + QStringLiteral(", ")
               + SpatialAngle::formatLabel(SpatialAngle::nearestPreset(speaker.angleDegrees));
    }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { select(); }
    bool hasKeyboardFocus() const { return m_keyboardFocus; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintSpatialAvatar(p, QRectF(rect()), speaker, highlighted || m_keyboardFocus, AppColorsContext::colors(this));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Global coordinates are kept because the avatar itself moves under the pointer during a
        // drag, which would shift local ones.
        m_pressGlobal = event->globalPosition();
        m_dragging = false;
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressGlobal)
            return;
        // beginDrag calls the selection callback, which can lead to this avatar being replaced;
        // the guard tells whether it still exists before m_id and m_radar are read again.
        const LiveGuard guard(this);
        if (!m_dragging) {
            // The distance is the sum of both axes: a move of (1, 0) is still a click, (1, 1)
            // reaches 2 and starts the drag.
            if ((event->globalPosition() - *m_pressGlobal).manhattanLength() < 2)
                return;
            m_dragging = true;
            m_radar->beginDrag(m_id);
            if (!guard)
                return;
        }
        m_radar->dragTo(m_id, event->globalPosition());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // The state is cleared before calling out, so nothing of this object has to be written
        // after select() has run. A drag does not select again, since beginDrag already did.
        const bool dragged = m_dragging;
        m_pressGlobal.reset();
        m_dragging = false;
        if (dragged)
            m_radar->endDrag();
        else
            select();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
            // select() may cause the avatars to be rebuilt, so the id and the radar are copied
            // first and the step that follows reads no member of this button.
            const QString id = m_id;
            SpatialRadar *radar = m_radar;
            select();
            radar->stepAngle(id, event->key() == Qt::Key_Left ? -1 : +1);
            return;
        }
        if (!pressOnKey(event, [this] { select(); }))
            QWidget::keyPressEvent(event);
    }
    bool event(QEvent *event) override
    {
        const bool before = m_keyboardFocus;
        followKeyboardFocus(this, event, m_keyboardFocus);
        // Tells the radar on a change of keyboard focus, not on each event, so that setFocusedId
        // does not repaint the avatars needlessly.
        if (before != m_keyboardFocus)
            m_radar->setFocusedId(m_keyboardFocus ? std::optional<QString>(m_id) : std::nullopt);
        return QWidget::event(event);
    }

private:
    void select()
    {
        if (!onSelect)
            return;
        // Selecting leads back to setInputs, which assigns a new onSelect. Running a copy keeps
        // the closure alive until its call returns.
        const auto callback = onSelect;
        callback();
    }

    SpatialRadar *m_radar;
    QString m_id;
    std::optional<QPointF> m_pressGlobal;
    bool m_dragging = false;
    bool m_keyboardFocus = false;
};

// --- radar --------------------------------------------------------------------------------

SpatialRadar::SpatialRadar(KitTime time, QWidget *parent) : QWidget(parent), m_time(time)
{
    setObjectName(QStringLiteral("spatial_radar"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Cut here, in the destructor's body, so that a level change can no longer reach wakeTicker while
// the members are being destroyed.
SpatialRadar::~SpatialRadar() { disconnect(m_levelsLink); }

// Takes a full new state from the panel. Speakers are stored first, because the pruning, the
// avatars and their placing below all look ids up in the new list. Avatars survive when the same
// ids are still present, so a drag keeps the widget that received the press.
void SpatialRadar::setInputs(std::vector<SpatialSpeakerData> speakers, QString selectedId,
                             std::function<void(QString)> onSelect, QPointer<SpeechLevelsNotifier> levels)
{
    m_speakers = std::move(speakers);
    m_selectedId = std::move(selectedId);
    m_onSelect = std::move(onSelect);
    // The same notifier keeps its connection, which avoids a second one for each refresh. With a
    // null source the link is cut and tick() lets the levels fall to zero.
    if (levels != m_levelsSource) {
        disconnect(m_levelsLink);
        m_levelsSource = levels;
        if (levels)
            m_levelsLink = connect(levels.data(), &ChangeNotifier::changed, this, [this] { wakeTicker(); });
    }
    // Levels of speakers no longer listed are dropped.
    for (auto it = m_levels.begin(); it != m_levels.end();) {
        if (!find(it.key()))
            it = m_levels.erase(it);
        else
            ++it;
    }
    // Avatars: every speaker but the selected one in list order, the selected last.
    bool same = m_avatars.size() == m_speakers.size();
    // Order is not compared: equal counts and every avatar's id still listed are enough, given ids
    // that do not repeat.
    for (size_t i = 0; same && i < m_avatars.size(); ++i)
        same = find(m_avatars[i]->objectName()) != nullptr;
    if (!same) {
        for (auto *a : m_avatars)
            retireWidget(a);
        m_avatars.clear();
        for (const auto &s : m_speakers) {
            auto *a = new SpatialAvatarButton(this, s.id);
            a->show();
            m_avatars.push_back(a);
        }
    }
    for (auto *a : m_avatars) {
        const SpatialSpeakerData *s = find(a->objectName());
        a->speaker = *s;
        a->highlighted = s->id == m_selectedId || m_draggingId == s->id || m_focusedId == s->id;
        // The closure holds its own copy of the id, because s points into m_speakers, which the
        // next call replaces.
        const QString id = s->id;
        a->onSelect = [this, id] {
            if (m_onSelect) {
                const auto select = m_onSelect;
                select(id);
            }
        };
        a->update();
    }
    // Raising the selected avatar keeps it visible and reachable where two speakers share an
    // angle.
    for (auto *a : m_avatars)
        if (a->objectName() == m_selectedId)
            a->raise();
    // Positions come from the speaker copies held by the avatars, so this has to follow the loop
    // that fills them.
    placeAvatars();
    wakeTicker();
    update();
}

// The pointer refers into m_speakers and is good until the next setInputs; code that calls out
// must copy what it needs first.
const SpatialSpeakerData *SpatialRadar::find(const QString &id) const
{
    for (const auto &s : m_speakers)
        if (s.id == id)
            return &s;
    return nullptr;
}

QWidget *SpatialRadar::avatar(const QString &id) const
{
    for (auto *a : m_avatars)
        if (a->objectName() == id)
            return a;
    return nullptr;
}

// The radar shrinks below its design width but does not grow beyond it: at half that width the
// scale is 0.5, at twice the width it stays 1.
double SpatialRadar::scale() const { return std::min(1.0, width() / SpatialRadarLayout::width); }

int SpatialRadar::heightForWidth(int width) const
{
    return int(std::ceil(SpatialRadarLayout::height * std::min(1.0, width / SpatialRadarLayout::width)));
}

QSize SpatialRadar::sizeHint() const { return {int(SpatialRadarLayout::width), int(SpatialRadarLayout::height)}; }

// The part of the widget the drawing fills: centred across the width and starting at the top.
QRectF SpatialRadar::radarBox() const
{
    const double s = scale();
    const double w = SpatialRadarLayout::width * s;
    return {(width() - w) / 2, 0, w, SpatialRadarLayout::height * s};
}

QPointF SpatialRadar::toRadar(QPointF widgetPoint) const
{
    const QRectF box = radarBox();
    return (widgetPoint - box.topLeft()) / scale();
}

void SpatialRadar::placeAvatars()
{
    const QRectF box = radarBox();
    const double s = scale();
    for (auto *a : m_avatars) {
        const QPointF at = box.topLeft() + SpatialAngle::positionForDegrees(a->speaker.angleDegrees) * s;
        // 12 is half of the avatar's fixed 24 px, so its centre lies on the orbit. The avatars
        // keep their size when the radar is scaled down.
        a->move(int(std::lround(at.x() - 12)), int(std::lround(at.y() - 12)));
    }
}

void SpatialRadar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAvatars();
}

bool SpatialRadar::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        update();
    return QWidget::event(event);
}

// Moves a speaker along the preset list, starting from the preset nearest to its present angle. At
// either end the clamp leaves the index unchanged and nothing is reported. The search cannot miss,
// since nearestPreset returns an element of the same list.
void SpatialRadar::stepAngle(const QString &id, int step)
{
    const SpatialSpeakerData *s = find(id);
    if (!s)
        return;
    const auto &presets = SpatialAngle::presets;
    const int i = int(std::find(presets.begin(), presets.end(), SpatialAngle::nearestPreset(s->angleDegrees))
                      - presets.begin());
    const int j = std::clamp(i + step, 0, int(presets.size()) - 1);
    if (j == i || !s->onAngleChanged)
        return;
    // Copied because the report may lead to setInputs, which replaces the speaker that s points
    // to.
    const auto report = s->onAngleChanged;
    report(presets[size_t(j)]);
}

void SpatialRadar::beginDrag(const QString &id)
{
    // Set before the selection callback, so that the setInputs it leads to already sees the drag
    // and highlights the avatar.
    m_draggingId = id;
    update();
    if (m_onSelect) {
        const auto select = m_onSelect;
        select(id);
    }
}

void SpatialRadar::dragTo(const QString &id, QPointF global)
{
    const SpatialSpeakerData *s = find(id);
    if (!s || !s->onAngleChanged)
        return;
    // The widget mapping works on whole pixels, so the rounded-off part is added back: 100.4 is
    // mapped as 100 and then gets its 0.4 again.
    const QPointF local = mapFromGlobal(global.toPoint()) + (global - global.toPoint());
    const auto report = s->onAngleChanged;
    // The preset is reported for each move, even when it is the same as before. The avatar itself
    // moves when the new angle returns through setInputs.
    report(SpatialAngle::degreesFromPosition(toRadar(local)));
}

void SpatialRadar::endDrag()
{
    m_draggingId.reset();
    update();
}

void SpatialRadar::setFocusedId(const std::optional<QString> &id)
{
    m_focusedId = id;
    for (auto *a : m_avatars) {
        // The same rule as in setInputs (selected, dragged or focused); the two must stay in step,
        // or a refresh would change the ring.
        a->highlighted = a->objectName() == m_selectedId || m_draggingId == a->objectName()
                         || m_focusedId == a->objectName();
        a->update();
    }
}

void SpatialRadar::wakeTicker()
{
    if (m_ticker.isRunning())
        return;
    // Forgetting the last frame keeps the idle time from counting as one huge step; the first
    // frame then assumes 1/60 s.
    m_lastFrameMs.reset();
    m_ticker.start(m_time.timers);
}

// One animation frame: moves the shown levels towards the notifier's values and repaints if one
// changed. The step is dt / 50 ms, at most 1. From 0 towards 0.6, a first frame of 1/60 s gives
// 0.6 / 3 = 0.2. With reduced motion the target is taken at once.
void SpatialRadar::tick()
{
    const qint64 now = m_time.clock.steadyMs();
    const double dt = m_lastFrameMs ? (now - *m_lastFrameMs) / 1000.0 : 1.0 / 60.0;
    m_lastFrameMs = now;
    const bool reduce = MotionPreference::reduceMotion();
    const double alpha = reduce ? 1.0 : std::clamp(dt / 0.05, 0.0, 1.0);
    const QMap<QString, double> targets = m_levelsSource ? m_levelsSource->value() : QMap<QString, double>{};
    bool changed = false;
    bool allSilent = true;
    for (const auto &s : m_speakers) {
        const double target = std::clamp(targets.value(s.id, 0.0), 0.0, 1.0);
        const double current = m_levels.value(s.id, 0.0);
        double next = current + (target - current) * alpha;
        // The approach by fractions would take very long to arrive exactly, so the last 0.002 is
        // skipped. Without this the levels would keep changing and the ticker would run on.
        if (std::abs(next - target) < 0.002)
            next = target;
        // A speaker whose target is 0 and who has had no level gets no entry. The drawing tells
        // this apart from a level of 0: with no entry, isSpeaking decides the light.
        if (next != current || (target > 0 && !m_levels.contains(s.id))) {
            m_levels.insert(s.id, next);
            changed = true;
        }
        if (next != 0 || target != 0)
            allSilent = false;
    }
    if (changed) {
        // The counter is part of the cache key in paintEvent and stands there for the levels;
        // without it update() would show the old image.
        ++m_repaintTick;
        update();
    } else if (allSilent) {
        m_ticker.stop(); // idle: no frames until the levels move again
    }
}

// Draws the orbit, the beam, the lights and the listener into an image, where s is the factor from
// radar units to image pixels. The avatars are widgets and the side letters are painted live, so
// neither is in here.
QImage SpatialRadar::renderDrawing(double s) const
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const QSize size(int(std::ceil(SpatialRadarLayout::width * s)), int(std::ceil(SpatialRadarLayout::height * s)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor track = set.spatialOrbit;
    const QRectF orbit = orbitBox();
    const QPointF c(SpatialRadarLayout::centerX, SpatialRadarLayout::centerY);

    // Orbit track, 83 degrees to either side of straight up.
    blurredLayer(p, size, s, 1, [&](QPainter &lp) {
        lp.setPen(QPen(track, 6, Qt::SolidLine, Qt::FlatCap));
        // Qt takes sixteenths of a degree, counter-clockwise from three o'clock. -187 is the same
        // direction as 173, and a span of -166 runs clockwise over the top to 7.
        lp.drawArc(orbit, -187 * 16, -166 * 16);
    });

    const SpatialSpeakerData *selected = nullptr;
    for (const auto &sp : m_speakers)
        if (sp.id == m_selectedId)
            selected = &sp;
    // An id that matches nobody falls back to the first speaker, the same choice the panel makes
    // in selectedId().
    if (!selected && !m_speakers.empty())
        selected = &m_speakers.front();
    const bool draggingSelected = selected && m_draggingId == selected->id;

    if (selected) {
        const double a = draggingSelected ? 0.18 : 0.10;
        const double orbitAngle = orbitAngleOf(selected->angleDegrees);
        blurredLayer(p, size, s, 4, [&](QPainter &lp) {
            QRadialGradient g(c, SpatialRadarLayout::radius);
            g.setColorAt(0, withAlpha(selected->color, 0));
            g.setColorAt(0.2, withAlpha(selected->color, 0.4 * a));
            g.setColorAt(1.0, withAlpha(selected->color, a));
            lp.setPen(Qt::NoPen);
            lp.setBrush(g);
            // A wedge of 18 degrees centred on the speaker. Straight up has the orbit angle -90,
            // so it starts at 99 and runs clockwise to 81.
            lp.drawPie(orbit, int(std::lround(-(orbitAngle - 9) * 16)), -18 * 16);
        });
    }

    const bool reduce = MotionPreference::reduceMotion();
    // Draws one speaker's light as an arc that fades out to both sides. The half width sets both
    // the arc and the gradient, which must agree for the colour to reach zero at the arc's ends.
    auto light = [&](const SpatialSpeakerData &sp, double w, double k) {
        const std::optional<double> level = m_levels.contains(sp.id) ? std::optional(m_levels.value(sp.id))
                                                                      : std::nullopt;
        const SpatialLight adjusted = adjustSpatialLight(w, k, level, sp.isSpeaking, reduce);
        const double orbitAngle = orbitAngleOf(sp.angleDegrees);
        // A gradient position is a share of the full circle: a half width of 18 gives 0.05, so the
        // colour lives between 0.45 and 0.55.
        const double e = adjusted.halfWidth / 360.0;
        // The sweep runs counter-clockwise on screen; its middle lies on the speaker.
        QConicalGradient g(c, -orbitAngle - 180);
        const QColor clear = withAlpha(sp.color, 0);
        g.setColorAt(0, clear);
        g.setColorAt(std::max(0.0, 0.5 - e), clear);
        g.setColorAt(0.5, sp.color);
        g.setColorAt(std::min(1.0, 0.5 + e), clear);
        g.setColorAt(1, clear);
        const int start = int(std::lround(-(orbitAngle - adjusted.halfWidth) * 16));
        const int span = int(std::lround(-2 * adjusted.halfWidth * 16));
        // Each entry is pen width, blur and opacity: a wide faint glow first, then a narrower and
        // stronger line over it. At intensity 0.55 the opacities are 0.154 and 0.4675.
        const std::pair<double, std::pair<double, double>> strokes[] = {
            {10, {3.5, std::clamp(0.28 * adjusted.intensity, 0.0, 1.0)}},
            {6, {1.8, std::clamp(0.85 * adjusted.intensity, 0.0, 1.0)}},
        };
        for (const auto &[width, rest] : strokes) {
            const auto [sigma, opacity] = rest;
            blurredLayer(p, size, s, sigma, [&](QPainter &lp) {
                lp.setOpacity(opacity);
                lp.setPen(QPen(QBrush(g), width, Qt::SolidLine, Qt::FlatCap));
                lp.drawArc(orbit, start, span);
            });
        }
    };
    // The selected speaker is left for last, so its wider and brighter light lies over the others
    // where they overlap.
    for (const auto &sp : m_speakers)
        if (&sp != selected)
            light(sp, 18, 0.55);
    if (selected)
        light(*selected, draggingSelected ? 28 : 24, 1);

    // The listener.
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(set.spatialListener);
    p.drawEllipse(c, 14, 14);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(set.spatialListenerRim, 1));
    p.drawEllipse(c, 13.5, 13.5);
    return image;
}

// Reuses the cached image unless something it depends on has changed, as the blurs are costly.
// Whatever renderDrawing newly reads must also go into the key, or a change of it would not show.
// Names and initials are absent because the avatars draw those.
void SpatialRadar::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    const double s = scale();
    // The drawing is made in device pixels: on a dense screen it is as sharp
    // as the avatars over it.
    const double dpr = devicePixelRatioF();
    // The drawing's colours are in the key: a blended theme change redraws it.
    QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7:%8:%9")
                      .arg(int(set.brightness))
                      .arg(s)
                      .arg(m_repaintTick)
                      .arg(m_selectedId)
                      .arg(m_draggingId.value_or(QString()))
                      .arg(MotionPreference::reduceMotion())
                      .arg(set.spatialOrbit.rgba())
                      .arg(set.spatialListener.rgba())
                      .arg(set.spatialListenerRim.rgba());
    key += QStringLiteral("|%1").arg(dpr);
    for (const auto &sp : m_speakers)
        key += QStringLiteral("|%1:%2:%3:%4").arg(sp.id).arg(sp.angleDegrees).arg(sp.color.rgba()).arg(sp.isSpeaking);
    if (key != m_cacheKey) {
        // At scale 0.5 and a pixel ratio of 2 the image is rendered at 1. Setting its ratio to 2
        // then makes it cover the intended logical size.
        m_cache = renderDrawing(s * dpr);
        m_cache.setDevicePixelRatio(dpr);
        m_cacheKey = key;
    }
    QPainter p(this);
    const QRectF box = radarBox();
    p.drawImage(box.topLeft(), m_cache);

    // "L" and "R" at the ends of the orbit.
    TextStyle style = AppTextStyles::bodyMediumXS();
    style.size = 12;
    style.letterSpacing = 0.5;
    // From here on coordinates are radar units, so the letters shrink and move with the drawing.
    p.translate(box.topLeft());
    p.scale(s, s);
    p.setFont(style.font());
    p.setPen(set.spatialSideLabel);
    p.drawText(QRectF(20, 140, 20, 20), Qt::AlignCenter, QStringLiteral("L"));
    p.drawText(QRectF(260, 140, 20, 20), Qt::AlignCenter, QStringLiteral("R"));
}

// --- speaker row ------------------------------------------------------------------------------

class SpatialRowButton : public QWidget, public AccessibleButtonNode {
public:
    explicit SpatialRowButton(QWidget *parent) : QWidget(parent)
    {
        installControlAccessibility();
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(32);
    }
    SpatialSpeakerData speaker;
    bool selected = false;
    std::function<void()> onSelect;

    QString accessibleButtonLabel() const override { return speaker.name; }
    bool accessibleIsButton() const override { return true; }
    void accessiblePress() override { press(); }
    std::optional<bool> accessibleChecked() const override { return selected; }
    QSize sizeHint() const override { return {120, 32}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF avatar(0, (height() - 24) / 2.0, 24, 24);
        paintSpatialAvatar(p, avatar, speaker, selected || m_keyboardFocus, set);
        const TextStyle style = AppTextStyles::bodyMediumS(set.textPrimary);
        p.setFont(style.font());
        p.setPen(set.textPrimary);
        const QRectF text(32, 0, width() - 32, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(style.font()).elidedText(speaker.name, Qt::ElideRight, text.width()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release inside the row, so sliding off before letting go cancels the press.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            press();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!pressOnKey(event, [this] { press(); }))
            QWidget::keyPressEvent(event);
    }
    bool event(QEvent *event) override
    {
        followKeyboardFocus(this, event, m_keyboardFocus);
        return QWidget::event(event);
    }

private:
    void press()
    {
        if (!onSelect)
            return;
        // The panel's selection refreshes the rows and assigns a new onSelect, so a copy is run.
        const auto callback = onSelect;
        callback();
    }
    bool m_keyboardFocus = false;
};

class SpatialSpeakerRow : public QWidget {
public:
    explicit SpatialSpeakerRow(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        button = new SpatialRowButton(this);
        // The stretch factor gives the button the width that the trigger leaves, so long names are
        // shortened before the trigger is squeezed.
        row->addWidget(button, 1);
        trigger = new VeskDropdownTrigger({}, this);
        row->addWidget(trigger);
    }
    SpatialRowButton *button;
    VeskDropdownTrigger *trigger;
};

// --- panel ------------------------------------------------------------------------------------

SharedSpatialPanel::SharedSpatialPanel(SpatialPanelData data, KitTime time, QWidget *parent)
    : QWidget(parent), m_data(std::move(data)), m_time(time)
{
    setObjectName(QStringLiteral("shared_spatial_panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

// The menu and its barrier sit in the overlay host and their closures hold this panel, so they
// have to go before it does.
SharedSpatialPanel::~SharedSpatialPanel() { closeAngleMenu(); }

// Stores the data first, so that speaker() answers from the new list, then drops a menu whose
// speaker is gone. The same ids in the same order allow a refresh in place, which keeps the radar
// and a drag on it; anything else rebuilds.
void SharedSpatialPanel::setData(SpatialPanelData data)
{
    m_data = std::move(data);
    if (m_menuSpeakerId && !speaker(*m_menuSpeakerId))
        closeAngleMenu();
    QStringList ids;
    for (const auto &s : m_data.speakers)
        ids << s.id;
    const bool sameShape = m_radar && !m_data.isLoading && ids == m_builtIds;
    if (sameShape)
        refresh();
    else
        rebuild();
}

const SpatialSpeakerData *SharedSpatialPanel::speaker(const QString &id) const
{
    for (const auto &s : m_data.speakers)
        if (s.id == id)
            return &s;
    return nullptr;
}

// A chosen id that is not in the list is passed over but not erased, so the choice holds again if
// that speaker returns. Until then the first speaker counts as selected, and an empty list gives
// an empty id.
QString SharedSpatialPanel::selectedId() const
{
    if (m_selectedId && speaker(*m_selectedId))
        return *m_selectedId;
    return m_data.speakers.empty() ? QString() : m_data.speakers.front().id;
}

VeskDropdownTrigger *SharedSpatialPanel::angleTrigger(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)]->trigger : nullptr;
}

QWidget *SharedSpatialPanel::rowButton(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)]->button : nullptr;
}

QWidget *SharedSpatialPanel::menu() const { return m_menuEntry ? m_menuEntry->widget() : nullptr; }

void SharedSpatialPanel::select(const QString &id)
{
    m_selectedId = id;
    refresh();
}

// Throws the content away and builds the spinner, the text or the radar with its rows. The member
// pointers are cleared right after the children are retired; a null m_radar is also how refresh()
// and setData recognise that there is a placeholder.
void SharedSpatialPanel::rebuild()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0))
        delete item;
    retireChildren(this);
    m_rows.clear();
    m_radar = nullptr;
    m_placeholder = nullptr;
    m_column = nullptr;
    m_builtIds.clear();

    if (m_data.isLoading) {
        auto *box = new QWidget(this);
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(0, 24, 0, 24);
        auto *spinner = new ProgressSpinner(ProgressSpinnerSize::small, std::nullopt, nullptr, m_time);
        spinner->setFixedSize(20, 20);
        boxLayout->addStretch();
        boxLayout->addWidget(spinner);
        boxLayout->addStretch();
        column->addWidget(box);
        m_placeholder = box;
        return;
    }
    if (m_data.speakers.empty()) {
        auto *label = new QLabel(QStringLiteral("No speakers detected"), this);
        label->setFont(AppTextStyles::bodyRegularS().font());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, AppColorsContext::colors(this).textSecondary);
        label->setPalette(palette);
        label->setContentsMargins(0, 24, 0, 24);
        column->addWidget(label);
        m_placeholder = label;
        return;
    }
    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("spatial_panel_column"));
    auto *inner = new QVBoxLayout(m_column);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addSpacing(24);
    m_radar = new SpatialRadar(m_time, m_column);
    inner->addWidget(m_radar);
    inner->addSpacing(8 + 16);
    for (const auto &s : m_data.speakers) {
        if (!m_rows.empty())
            inner->addSpacing(12);
        auto *row = new SpatialSpeakerRow(m_column);
        inner->addWidget(row);
        m_rows.push_back(row);
        m_builtIds << s.id;
    }
    column->addWidget(m_column);
    // The radar and the rows are still blank at this point; refresh() gives them their data and
    // callbacks.
    refresh();
}

// Pushes the data and selection into the existing widgets, without creating rows. It may be called
// at any time, as it returns when there is no radar.
void SharedSpatialPanel::refresh()
{
    if (!m_radar)
        return;
    const QString selected = selectedId();
    const LiveGuard guard(this);
    m_radar->setInputs(m_data.speakers, selected, [this](const QString &id) { select(id); }, m_data.speechLevels);
    QStringList labels;
    for (int p : SpatialAngle::presets)
        labels << SpatialAngle::formatLabel(p);
    // One width, worked out from all the preset labels, keeps the triggers aligned and stops them
    // from changing size with the angle.
    const double triggerWidth = VeskDropdownTrigger::widthForLabels(labels);
    // Both bounds are needed: setData may close the menu, and so refresh, while m_rows still
    // belongs to the previous list.
    for (size_t i = 0; i < m_rows.size() && i < m_data.speakers.size(); ++i) {
        const SpatialSpeakerData &s = m_data.speakers[i];
        SpatialSpeakerRow *row = m_rows[i];
        row->button->speaker = s;
        row->button->selected = s.id == selected;
        const QString id = s.id;
        row->button->onSelect = [this, id] { select(id); };
        row->button->update();
        VeskDropdownTriggerConfig c;
        c.label = SpatialAngle::formatLabel(SpatialAngle::nearestPreset(s.angleDegrees));
        c.isOpen = m_menuSpeakerId == s.id;
        c.width = triggerWidth;
        c.onTap = [this, id] { toggleAngleMenu(id); };
        row->trigger->setConfig(std::move(c));
    }
}

// Opens the menu for a speaker, or closes it if it is already open for that one. The speaker also
// becomes the selected one.
void SharedSpatialPanel::toggleAngleMenu(const QString &id)
{
    if (m_menuSpeakerId == id && m_menuEntry) {
        closeAngleMenu();
        return;
    }
    m_menuSpeakerId = id;
    m_selectedId = id;
    // This hands the triggers new onTap closures, and id may refer to the string captured in the
    // old one, so id must not be read after this call.
    refresh();
    const LiveGuard guard(this);
    // After this frame, so the rows have their new look and place.
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            guard->showAngleMenuOverlay();
    });
}

void SharedSpatialPanel::showAngleMenuOverlay()
{
    // Two taps before the timer fires queue this twice, and a tap on another row finds a menu
    // still open; either way the earlier overlays go first.
    if (m_menuEntry)
        m_menuEntry->remove();
    if (m_menuCatcher)
        m_menuCatcher->remove();
    // The menu may have been closed between the tap and this deferred call, in which case there is
    // nothing to show.
    if (!m_menuSpeakerId)
        return;
    const SpatialSpeakerData *s = speaker(*m_menuSpeakerId);
    if (!s) {
        closeAngleMenu();
        return;
    }
    OverlayHost *host = OverlayHost::of(this);
    if (!host)
        host = OverlayHost::install(window());
    if (!m_column || !host)
        return;
    const int current = SpatialAngle::nearestPreset(s->angleDegrees);
    DropdownMenuPanelConfig config;
    std::vector<bool> checked;
    for (int p : SpatialAngle::presets) {
        config.labels << SpatialAngle::formatLabel(p);
        checked.push_back(p == current);
    }
    config.checked = checked;
    config.width = 233;
    config.padding = QMargins(8, 8, 8, 8);
    const QString id = s->id;
    config.onSelected = [this, id](int index) {
        // Looked up at the moment of choice, since the data may have been replaced while the menu
        // was open.
        const SpatialSpeakerData *chosen = speaker(id);
        const auto report = chosen ? chosen->onAngleChanged : nullptr;
        const int angle = SpatialAngle::presets[size_t(std::clamp(index, 0, 6))];
        // Closing removes the menu that owns this closure, so the callback and the angle are taken
        // into locals beforehand and the report reads nothing else.
        closeAngleMenu();
        if (report)
            report(angle);
    };
    // An invisible barrier in the popover layer, put in before the menu; its callback closes the
    // menu.
    auto *catcher = new OverlayBarrier(Qt::transparent, [this] { closeAngleMenu(); });
    m_menuCatcher = host->insert(catcher, OverlayLayer::popover, true);
    auto *menu = new DropdownMenuPanel(std::move(config));
    menu->setObjectName(QStringLiteral("spatial_angle_menu"));
    menu->onEscape = [this] { closeAngleMenu(); };
    // The corner is 109 px into the column at its top. Going through global coordinates allows for
    // the host having a different origin from the panel.
    const QPoint topLeft = host->mapFromGlobal(m_column->mapToGlobal(QPoint(109, 0)));
    menu->setGeometry(QRect(topLeft, QSize(233, menu->sizeHint().height())));
    m_menuEntry = host->insert(menu, OverlayLayer::popover);
    // The menu holds the keys while open; when it goes they return to the
    // control that had them, the angle's trigger when it opened the menu.
    m_menuEntry->setModal(OverlayHost::lastInputWasKeyboard() ? Qt::TabFocusReason : Qt::PopupFocusReason);
}

// The single way to close the menu, shared by the barrier, Escape, a choice, a second tap, setData
// and the destructor. A repeated call does nothing, because the entries and the id are cleared.
void SharedSpatialPanel::closeAngleMenu()
{
    if (m_menuEntry) {
        // Hiding the focused menu would hand the keys on along the window's
        // chain; let go of them first, and the entry gives them back.
        if (QWidget *menu = m_menuEntry->widget(); menu && menu->hasFocus())
            menu->clearFocus();
        m_menuEntry->remove();
    }
    if (m_menuCatcher)
        m_menuCatcher->remove();
    m_menuEntry = nullptr;
    m_menuCatcher = nullptr;
    if (m_menuSpeakerId) {
        // Reset before the refresh, which compares this id to decide whether a trigger looks open.
        m_menuSpeakerId.reset();
        refresh();
    }
}

} // namespace corvane::ui
