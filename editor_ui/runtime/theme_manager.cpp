#include "editor_ui/runtime/theme_manager.h"

#include <QCoreApplication>
#include <QWidget>

#include <QHash>

namespace corvane::ui {

namespace {
constexpr const char *kManagerProperty = "_corvane_theme_manager";
QPointer<ThemeManager> g_default;

// Every live manager, for widgets that sit in a window beside the attached
// tree (the window's overlay entries) rather than inside it.
QList<ThemeManager *> &liveManagers()
{
    static QList<ThemeManager *> managers;
    return managers;
}

// The attached roots by address: every colour a widget reads asks each of its
// ancestors, and a hash look-up costs far less than reading a property by name.
QHash<const QWidget *, ThemeManager *> &attachments()
{
    static QHash<const QWidget *, ThemeManager *> roots;
    return roots;
}

ThemeManager *attachedTo(const QWidget *w) { return attachments().value(w); }

void forget(const QWidget *root, const ThemeManager *manager)
{
    const auto it = attachments().constFind(root);
    if (it != attachments().cend() && *it == manager)
        attachments().erase(it);
}
} // namespace

QEvent::Type ThemeChangeEvent::type()
{
    static const auto registered = QEvent::Type(QEvent::registerEventType());
    return registered;
}

ThemeManager::ThemeManager(Brightness brightness, const BrandThemePalette &palette, QObject *parent)
    : QObject(parent), m_palette(palette)
{
    BrandThemePalette::activate(m_palette);
    m_theme = AppTheme::forBrightness(brightness);
    m_displayColors = m_theme.colors;
    liveManagers().append(this);
}

void ThemeManager::enableAnimation(Clock &clock, TimerFactory &timers, std::chrono::milliseconds duration)
{
    m_blend = std::make_unique<AnimationController>(clock, timers, duration);
    m_blend->setValue(1.0);
    connect(m_blend.get(), &AnimationController::valueChanged, this, [this](double t) {
        m_displayColors = AppColorsExt::lerp(m_blendFrom, m_theme.colors, transformCurve(Curve::easeInOut, t));
        applyAll();
        if (t >= 1.0 && m_notifyAfterBlend) {
            m_notifyAfterBlend = false;
            notifyViews();
        }
    });
}

ThemeManager::~ThemeManager()
{
    liveManagers().removeAll(this);
    for (const auto &root : m_roots) {
        if (root) {
            root->setProperty(kManagerProperty, QVariant());
            forget(root, this);
        }
    }
}

void ThemeManager::setBrightness(Brightness brightness) { setTheme(brightness, m_palette); }

void ThemeManager::setPalette(const BrandThemePalette &palette) { setTheme(brightness(), palette); }

void ThemeManager::setTheme(Brightness brightness, const BrandThemePalette &palette)
{
    if (brightness == this->brightness() && palette == m_palette)
        return;
    const AppColorsExt from = m_displayColors;
    m_palette = palette;
    BrandThemePalette::activate(m_palette);
    m_theme = AppTheme::forBrightness(brightness);
    rebuild(from);
}

void ThemeManager::rebuild(const AppColorsExt &from)
{
    if (m_blend && m_blend->duration().count() > 0) {
        // Blend from whatever shows now, even from the middle of a blend.
        m_blendFrom = from;
        m_notifyAfterBlend = true;
        m_blend->setValue(0.0);
        m_blend->forward();
    } else {
        m_displayColors = m_theme.colors;
        applyAll();
        notifyViews();
    }
    emit themeChanged(m_theme);
}

void ThemeManager::notifyViews()
{
    m_roots.removeAll(nullptr);
    const auto roots = m_roots;
    for (const auto &root : roots) {
        if (!root)
            continue;
        QList<QPointer<QWidget>> targets{root};
        for (QWidget *w : root->findChildren<QWidget *>())
            targets.append(w);
        for (const auto &w : targets) {
            // A view may have closed others in its handler.
            if (!w)
                continue;
            ThemeChangeEvent event(brightness());
            QCoreApplication::sendEvent(w, &event);
        }
    }
}

void ThemeManager::applyAll()
{
    m_roots.removeAll(nullptr);
    for (const auto &root : std::as_const(m_roots))
        applyTo(root);
}

void ThemeManager::applyTo(QWidget *root)
{
    AppThemeData shown = m_theme;
    shown.colors = m_displayColors;
    root->setPalette(shown.toQPalette());
    root->update();
    for (QWidget *child : root->findChildren<QWidget *>())
        child->update();
}

void ThemeManager::attach(QWidget *root)
{
    if (!root)
        return;
    root->setProperty(kManagerProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    attachments().insert(root, this);
    if (!m_roots.contains(root)) {
        m_roots.append(root);
        // A root deleted while attached leaves no entry a later widget at
        // its address would find.
        connect(root, &QObject::destroyed, this, [this, key = static_cast<const QWidget *>(root)] { forget(key, this); });
    }
    // Stock widgets inside the tree write in the system UI font.
    root->setFont(AppTextStyles::bodyRegularM().font());
    applyTo(root);
}

void ThemeManager::detach(QWidget *root)
{
    if (!root)
        return;
    root->setProperty(kManagerProperty, QVariant());
    forget(root, this);
    m_roots.removeAll(root);
}

ThemeManager *ThemeManager::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (ThemeManager *m = attachedTo(w))
            return m;
    }
    if (widget) {
        if (ThemeManager *m = ofWindow(widget->window()))
            return m;
    }
    return g_default.data();
}

ThemeManager *ThemeManager::ofWindow(const QWidget *window)
{
    if (!window)
        return nullptr;
    if (ThemeManager *m = attachedTo(window))
        return m;
    // The first tree attached inside the window speaks for all of it.
    for (ThemeManager *m : std::as_const(liveManagers())) {
        for (const auto &root : std::as_const(m->m_roots)) {
            if (root && root->window() == window)
                return m;
        }
    }
    return nullptr;
}

void ThemeManager::adoptWindowChild(QWidget *child)
{
    if (!child || !child->parentWidget())
        return;
    QWidget *window = child->window();
    if (attachedTo(window))
        return; // the whole window follows its manager already
    if (ThemeManager *m = ofWindow(window))
        m->attach(child);
}

ThemeManager *ThemeManager::defaultManager() { return g_default.data(); }

void ThemeManager::setDefaultManager(ThemeManager *manager) { g_default = manager; }

} // namespace corvane::ui
