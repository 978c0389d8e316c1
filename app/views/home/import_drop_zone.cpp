/*
 * Draws the places where files can be dropped and keeps them fitted to their surroundings.
 * ImportDropZone wraps a VeskDropZone, which it rebuilds when an import handler appears or goes
 * and centres by hand in place(). ImportDropOutline is a dashed frame that recolours itself with
 * the theme. ImportDropLayer lays content over another widget, follows that widget's geometry
 * through an event filter, and lets one animation value drive both its opacity and its visibility.
 */
#include "app/views/home/import_drop_zone.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/import_formats.h"
#include "app/views/home/detail_pane_layout.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

ImportDropZone::ImportDropZone(Config config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
{
    setObjectName(QStringLiteral("ImportDropZone"));
    rebuild();
}

void ImportDropZone::setHighlighted(bool highlighted)
{
    if (highlighted == m_config.highlighted)
        return;
    m_config.highlighted = highlighted;
    m_zone->setDragActive(highlighted);
}

// Just the presence of a handler shapes the zone, since it decides whether onTap and the button's
// onPressed are set. Swapping one handler for another needs no rebuild: both callbacks go through
// runImport(), which reads m_config at that moment.
void ImportDropZone::setOnImport(std::function<void()> onImport)
{
    const bool had = bool(m_config.onImport);
    m_config.onImport = std::move(onImport);
    if (had != bool(m_config.onImport))
        rebuild();
}

void ImportDropZone::runImport()
{
    // The copy keeps the function alive while it runs, even if the call replaces onImport.
    if (const auto callback = m_config.onImport)
        callback();
}

void ImportDropZone::rebuild()
{
    // On the first call this deletes a null pointer, which does nothing. m_button is cleared with
    // the zone, so importButton() returns null when the new zone has no button.
    delete m_zone;
    m_button = nullptr;
    VeskDropZoneConfig c;
    c.isDragActive = m_config.highlighted;
    c.icon = iconAsset(QStringLiteral("icon_equalizer"));
    c.iconStrokeScale = 0.8;
    c.title = QStringLiteral("Drop your recording here");
    c.subtitle = importDropZonePrompt(AppLocalizations::of(this));
    c.semanticsLabel = QStringLiteral("Drop an audio or video file here, or activate to choose one.");
    if (m_config.onImport)
        c.onTap = [this] { runImport(); };
    if (m_config.showImportButton) {
        auto *option = new QWidget;
        option->setObjectName(QStringLiteral("import-option"));
        auto *column = new QVBoxLayout(option);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        column->addWidget(new KitText(QStringLiteral("or"),
                                      [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textSecondary); },
                                      KitText::Mode::singleLine, Qt::AlignHCenter),
                          0, Qt::AlignHCenter);
        VeskButtonConfig b;
        b.icon = iconAsset(QStringLiteral("icon_plus"));
        b.label = QStringLiteral("Import");
        b.size = ButtonSize::small;
        b.variant = ButtonVariant::outlined;
        if (m_config.onImport)
            b.onPressed = [this] { runImport(); };
        m_button = new VeskButton(std::move(b));
        m_button->setObjectName(QStringLiteral("import-button"));
        column->addWidget(m_button, 0, Qt::AlignHCenter);
        c.option = option;
    }
    m_zone = new VeskDropZone(std::move(c), this);
    m_zone->show();
    place();
}

void ImportDropZone::resizeEvent(QResizeEvent *) { place(); }

// Centres the zone and bounds its height. At height 600 the limit is 600 - 2 * 16 = 568, so a size
// hint of 200 gives the minimum of 280 at y = 160. At height 200 the limit is 168, which overrides
// both the minimum and the hint, and the zone sits at y = 16.
void ImportDropZone::place()
{
    if (!m_zone)
        return;
    const double w = width();
    const int gutter = int(DetailPaneLayout::horizontalGutterFor(w));
    const int maxWidth = int(DetailPaneLayout::contentMaxWidthFor(false, w));
    const int maxHeight = std::max(0, height() - 2 * verticalInset);
    const int zoneWidth = std::min(maxWidth, std::max(0, width() - 2 * gutter));
    const int wanted = std::max(std::min(minZoneHeight, maxHeight), m_zone->sizeHint().height());
    const int zoneHeight = std::min(maxHeight, wanted);
    m_zone->setGeometry((width() - zoneWidth) / 2, (height() - zoneHeight) / 2, zoneWidth, zoneHeight);
}

ImportDropOutline::ImportDropOutline(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImportDropOutline"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    m_border = new VeskDashedBorder(AppColorsContext::colors(this).brandPrimary(), radius);
    m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_border);
}

// The border is handed a fixed colour, so it is set again on a theme change, and on a new parent
// or on showing, when the colours found through this widget may differ. The cast holds because the
// constructor stores a VeskDashedBorder in m_border.
bool ImportDropOutline::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type() || event->type() == QEvent::ParentChange
        || event->type() == QEvent::Show)
        static_cast<VeskDashedBorder *>(m_border)->setColor(AppColorsContext::colors(this).brandPrimary());
    return QWidget::event(event);
}

namespace {

// The base surface at 90 % under a highlighted zone without a button.
class DetailDropLayerContent final : public QWidget {
public:
    DetailDropLayerContent()
    {
        setObjectName(QStringLiteral("DetailDropLayer"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ImportDropZone({true, {}, false}));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QColor surface = AppColorsContext::colors(this).surface0;
        surface.setAlphaF(0.9);
        p.fillRect(rect(), surface);
    }
};

} // namespace

QWidget *makeDetailDropLayerContent() { return new DetailDropLayerContent; }

// `over` has to be a descendant of `host`, because follow() maps its position up to the layer's
// parent with mapTo(). The opacity effect belongs to the layer once setGraphicsEffect() has taken
// it.
ImportDropLayer::ImportDropLayer(QWidget *host, QWidget *over, QWidget *content, KitTime time)
    : QWidget(host)
    , m_over(over)
    , m_content(content)
    , m_fade(std::make_unique<AnimationController>(time.clock, time.timers, crossFade))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The list is taken once, so widgets added to the content later do not get the flag
    // themselves.
    const auto children = content->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(m_effect);
    connect(m_fade.get(), &AnimationController::valueChanged, this, [this] { apply(); });
    over->installEventFilter(this);
    host->installEventFilter(this);
    follow();
    apply();
}

ImportDropLayer::~ImportDropLayer() { m_fade->stop(); }

double ImportDropLayer::opacity() const { return m_fade->value(); }

// Turning on places and raises the layer before the fade starts, so that it appears above its
// siblings at the covered widget's current position.
void ImportDropLayer::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        follow();
        raise();
        m_fade->forward();
    } else {
        m_fade->reverse();
    }
    apply();
}

// Runs on each animation step and after setOn(). m_on keeps the layer shown at value 0 right after
// it is turned on; turned off at 0.4, it stays visible until the value is back at 0.
void ImportDropLayer::apply()
{
    const double value = m_fade->value();
    m_effect->setOpacity(value);
    setVisible(value > 0 || m_on);
}

void ImportDropLayer::follow()
{
    if (!m_over || !parentWidget())
        return;
    // mapTo() allows for nesting: a widget at (300, 0) inside a column at (0, 40) of the host puts
    // the layer at (300, 40).
    setGeometry(QRect(m_over->mapTo(parentWidget(), QPoint(0, 0)), m_over->size()));
}

// Watches the covered widget and the host alike, and passes the events on, so neither loses its
// own handling.
bool ImportDropLayer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::Show:
        follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane
