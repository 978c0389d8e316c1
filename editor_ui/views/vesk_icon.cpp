/*
 * Loads SVG icons from the built-in resources, caches their parsed renderers and paints them,
 * optionally in a single colour and with scaled strokes. paintIcon() asks IconCache::renderer()
 * for an icon, which reads and parses the asset on first use and keeps the result under asset,
 * bundle and stroke scale. VeskIcon is a fixed-size widget over paintIcon(), and InkIcon changes
 * its colour for dark themes. The cache is one static table without a lock, so its users have to
 * stay on one thread.
 */
#include "editor_ui/views/vesk_icon.h"

#include "editor_ui/runtime/warm_up.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <cmath>

// Q_INIT_RESOURCE can't be used inside a namespace, which is why this function stands outside
// corvane::ui. The static makes the registration run once, however often it is called.
static void initKitResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(marsk_ui);
        return true;
    }();
    Q_UNUSED(done);
}

namespace corvane::ui {

namespace {

// The scale is part of the key because it changes the SVG text that gets parsed: one icon at
// scales 1 and 1.5 takes two entries. Scales are compared exactly.
struct LoaderKey {
    QString asset;
    QString bundle;
    double scale;
    bool operator==(const LoaderKey &o) const { return asset == o.asset && bundle == o.bundle && scale == o.scale; }
};

size_t qHash(const LoaderKey &k, size_t hashSeed = 0) { return qHashMulti(hashSeed, k.asset, k.bundle, k.scale); }

QHash<LoaderKey, std::shared_ptr<QSvgRenderer>> &rendererCache()
{
    static QHash<LoaderKey, std::shared_ptr<QSvgRenderer>> cache;
    return cache;
}

} // namespace

QString iconAsset(const QString &name) { return QStringLiteral("assets/icons/") + name + QStringLiteral(".svg"); }

// Rounds to four decimals and writes the shortest form, so 1.99999 becomes "2" and
// 0.30000000000000004 becomes "0.3".
QString formatStrokeWidth(double x)
{
    const double rounded = QString::number(x, 'f', 4).toDouble();
    if (rounded == std::floor(rounded))
        return QString::number(qint64(rounded));
    return QString::number(rounded, 'g', QLocale::FloatingPointShortest);
}

// Works in two passes over the text. The first multiplies the widths that are written out; the
// second adds a width to stroked shapes that have none. At scale 1.5, stroke-width="2" becomes
// "3", and a stroked path without a width gets "1.5".
QByteArray scaleStrokeWidths(const QByteArray &svg, double scale)
{
    QString text = QString::fromUtf8(svg);
    static const QRegularExpression widthRe(QStringLiteral("stroke-width=\"([0-9.]+)\""));
    QString out;
    qsizetype last = 0;
    for (auto it = widthRe.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        const double width = m.captured(1).toDouble(&ok);
        out += text.mid(last, m.capturedStart() - last);
        // A width that is not a plain number is left as written.
        out += ok ? QStringLiteral("stroke-width=\"%1\"").arg(formatStrokeWidth(width * scale)) : m.captured(0);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    text = out;

    // SVG's default stroke width is 1, so the scaled default is the scale itself.
    const QString defaultWidth = formatStrokeWidth(scale);
    static const QRegularExpression tagRe(
        QStringLiteral("<(path|line|circle|ellipse|rect|polyline|polygon)\\b[^>]*?/?>"));
    // Matches a stroke that has a value other than none; an empty stroke does not count.
    static const QRegularExpression strokeRe(QStringLiteral("stroke=\"(?!none)[^\"]"));
    out.clear();
    last = 0;
    for (auto it = tagRe.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString tag = m.captured(0);
        out += text.mid(last, m.capturedStart() - last);
        // Tags that already carry a width were handled by the first pass, and skipping them avoids
        // scaling twice.
        if (!tag.contains(QStringLiteral("stroke-width")) && strokeRe.match(tag).hasMatch()) {
            const QString attr = QStringLiteral(" stroke-width=\"%1\"").arg(defaultWidth);
            // The attribute goes in before the closing "/>" or ">", so the tag stays well formed.
            if (tag.endsWith(QStringLiteral("/>")))
                tag.insert(tag.size() - 2, attr);
            else
                tag.insert(tag.size() - 1, attr);
        }
        out += tag;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out.toUtf8();
}

// An asset that can't be opened gives an empty array, which renderer() treats as a failure.
QByteArray IconCache::assetText(const QString &asset)
{
    initKitResources();
    QFile file(QStringLiteral(":/") + QLatin1String(kKitBundle) + QLatin1Char('/') + asset);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns null for a missing or invalid asset. The pointer is shared, so a renderer in use
// outlives clear().
std::shared_ptr<QSvgRenderer> IconCache::renderer(const QString &asset, double strokeScale)
{
    const LoaderKey key{asset, QLatin1String(kKitBundle), strokeScale};
    auto &cache = rendererCache();
    const auto it = cache.constFind(key);
    if (it != cache.cend())
        return it.value();
    QByteArray text = assetText(asset);
    std::shared_ptr<QSvgRenderer> renderer;
    if (!text.isEmpty()) {
        if (strokeScale != 1.0)
            text = scaleStrokeWidths(text, strokeScale);
        renderer = std::make_shared<QSvgRenderer>(text);
        if (!renderer->isValid())
            renderer.reset();
    }
    // Failures are cached too, so a broken asset is read once.
    cache.insert(key, renderer);
    return renderer;
}

// The steps are run for their effect on the cache and their results are dropped. They use the
// default stroke scale, so an icon at another scale is still parsed on first use.
void IconCache::warmUp(const QStringList &assets)
{
    std::vector<std::function<void()>> steps;
    for (const QString &asset : assets)
        steps.push_back([asset] { renderer(asset); });
    warmUpInTurns(std::move(steps));
}

int IconCache::size() { return int(rendererCache().size()); }
void IconCache::clear() { rendererCache().clear(); }

void paintIcon(QPainter &painter, const QRectF &rect, const QString &asset, std::optional<QColor> color,
               double strokeScale)
{
    const auto renderer = IconCache::renderer(asset, strokeScale);
    if (!renderer || rect.isEmpty())
        return;
    // An SVG without a size of its own fills the whole rect.
    QSizeF natural = renderer->defaultSize();
    if (natural.isEmpty())
        natural = rect.size();
    // Fits the icon inside rect without distortion and centres it: a 24 x 12 icon in a 16 x 16
    // rect is drawn 16 x 8, 4 px down.
    const QSizeF fitted = natural.scaled(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    if (!color) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
        renderer->render(&painter, target);
        painter.restore();
        return;
    }
    // The tinted icon is drawn at device resolution to stay sharp: a 24 px rect at ratio 1.5 needs
    // a 36 px image.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize px(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr)));
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn below.
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        // The image starts at its own origin, so the target is shifted by the rect's corner.
        renderer->render(&ip, target.translated(-rect.topLeft()));
        // SourceIn keeps the icon's alpha and replaces its colours. On the caller's painter it
        // would also recolour what was already drawn there, hence the separate image.
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ip.fillRect(QRectF(QPointF(0, 0), rect.size()), *color);
    }
    painter.drawImage(rect.topLeft(), img);
}

VeskIcon::VeskIcon(QString asset, VeskIconSize size, std::optional<QColor> color, std::optional<double> strokeScale,
                   QWidget *parent)
    : QWidget(parent), m_asset(std::move(asset)), m_size(size), m_color(color), m_strokeScale(strokeScale)
{
    setFixedSize(iconEdge(size), iconEdge(size));
    setAttribute(Qt::WA_TranslucentBackground);
}

void VeskIcon::setAsset(const QString &asset)
{
    if (asset == m_asset)
        return;
    m_asset = asset;
    update();
}

// The fixed size has to change along with m_size, because paintEvent() draws at the edge length
// derived from m_size.
void VeskIcon::setIconSize(VeskIconSize size)
{
    m_size = size;
    setFixedSize(iconEdge(size), iconEdge(size));
    update();
}

void VeskIcon::setColor(std::optional<QColor> color)
{
    m_color = color;
    update();
}

void VeskIcon::setStrokeScale(std::optional<double> scale)
{
    m_strokeScale = scale;
    update();
}

QSize VeskIcon::sizeHint() const { return QSize(iconEdge(m_size), iconEdge(m_size)); }

void VeskIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int edge = iconEdge(m_size);
    paintIcon(p, QRectF(0, 0, edge, edge), m_asset, m_color, m_strokeScale.value_or(1.0));
}

InkIcon::InkIcon(QString asset, VeskIconSize size, QWidget *parent)
    : VeskIcon(std::move(asset), size, std::nullopt, std::nullopt, parent)
{
}

// Outside dark themes the icon is painted as a plain VeskIcon; in a dark theme the primary text
// colour replaces its colours, including one set through setColor().
void InkIcon::paintEvent(QPaintEvent *event)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    if (set.brightness != Brightness::dark)
        return VeskIcon::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int edge = iconEdge(iconSize());
    paintIcon(p, QRectF(0, 0, edge, edge), asset(), set.textPrimary, strokeScale().value_or(1.0));
}

} // namespace corvane::ui
