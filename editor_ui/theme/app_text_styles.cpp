/*
 * Holds the numbers of the application's type scale, turns styles into fonts and pays the cost of
 * first font use ahead of time. The factories fill a TextStyle whose absent fields can still be
 * supplied by merge(), and font() puts defaults in place of what is missing. Every font made that
 * way first makes sure of the Inter family, which ties font() to the GUI thread. One warm-up draws
 * on a worker that is joined before the application ends; the other measures text in steps handed
 * to warmUpInTurns().
 */
#include "editor_ui/theme/app_text_styles.h"

#include "editor_ui/runtime/warm_up.h"
#include "editor_ui/theme/app_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <thread>

namespace corvane::ui {

QString systemUiFontFamily() { return QStringLiteral("Inter"); }

void ensureSystemUiFont()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work, so a failed attempt is not repeated. The flag has no lock, which is why
    // the worker below does not call this function.
    done = true;
    if (QFontDatabase::families().contains(systemUiFontFamily()))
        return;
    // Not listed by fontconfig: load the packaged files directly.
    for (const char *dir : {"/usr/share/fonts/opentype/inter", "/usr/share/fonts/truetype/inter"}) {
        const QDir d(QString::fromLatin1(dir));
        // A directory that does not exist lists no files, so nothing is loaded from it.
        for (const QString &file : d.entryList({QStringLiteral("Inter-*.otf"), QStringLiteral("Inter-*.ttf")}))
            QFontDatabase::addApplicationFont(d.filePath(file));
    }
}

namespace {

// Owns the warm-up's worker, a child of the application object: the worker
// is joined when the application is about to quit, at the latest when the
// application object goes.
class TextRenderingWarmUp final : public QObject {
public:
    explicit TextRenderingWarmUp(QCoreApplication *parent)
        : QObject(parent)
    {
        // Before the toolkit takes its fonts down, whichever comes first.
        connect(parent, &QCoreApplication::aboutToQuit, this, &TextRenderingWarmUp::finish);
        // The lambda captures nothing, so the worker shares no object with the GUI thread.
        m_worker = std::jthread([] {
            // The family is not made sure of here, that is the GUI thread's
            // work: any unhinted face builds the same tables.
            QFont font(systemUiFontFamily());
            font.setPixelSize(14);
            // Has to agree with the preference set in TextStyle::font(), or the drawing would
            // prepare for another kind of text.
            font.setHintingPreference(QFont::PreferNoHinting);
            // Qt allows painting on a QImage outside the GUI thread, which does not hold for
            // widgets.
            QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(2, 13, QStringLiteral("a"));
        });
    }
    void finish()
    {
        // Joining a thread twice throws, so the test lets finish() be called again. After it, the
        // destructor has nothing left to wait for.
        if (m_worker.joinable())
            m_worker.join();
    }

private:
    std::jthread m_worker; // joined on destruction too
};

} // namespace

void warmUpTextRendering()
{
    static QPointer<TextRenderingWarmUp> made; // gone with its application object
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object nothing is recorded, so a later call can still start the
    // worker. The QPointer turns null with its object, which allows a new warm-up for a new
    // application object.
    if (!app || made)
        return;
    made = new TextRenderingWarmUp(app);
}

void warmUpTextStyles(QList<TextStyle> styles)
{
    // A line of each style laid out: its font, glyph metrics and shaping
    // tables loaded.
    std::vector<std::function<void()>> steps;
    for (const TextStyle &style : styles)
        steps.push_back([font = style.font()] {
            static const QString sample = QStringLiteral(
                "The quick brown fox jumps over the lazy dog ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;!?'-()/&\u2026");
            QFontMetricsF(font).horizontalAdvance(sample);
        });
    warmUpInTurns(std::move(steps));
}

// Only set fields are copied: size 14, weight 400 merged with a style that sets just weight 600
// gives 14 and 600. A set zero or false overrides too. The inherit flag is not optional and stays
// that of this style.
TextStyle TextStyle::merge(const TextStyle &o) const
{
    TextStyle r = *this;
    if (o.family) r.family = o.family;
    if (o.size) r.size = o.size;
    if (o.weight) r.weight = o.weight;
    if (o.height) r.height = o.height;
    if (o.letterSpacing) r.letterSpacing = o.letterSpacing;
    if (o.evenLeading) r.evenLeading = o.evenLeading;
    if (o.wghtAxis) r.wghtAxis = o.wghtAxis;
    if (o.color) r.color = o.color;
    return r;
}

QFont TextStyle::font() const
{
    ensureSystemUiFont();
    QFont f(family.value_or(systemUiFontFamily()));
    // Rounds to whole pixels, 12.4 to 12 and 12.5 to 13. QFont does not accept a pixel size of
    // zero or less, hence the lower bound of 1.
    f.setPixelSize(std::max(1, int(std::lround(size.value_or(14.0)))));
    // The variable weight axis cannot be set through QFont here; the nominal
    // weight is the nearest static face.
    f.setWeight(QFont::Weight(weight.value_or(400)));
    if (letterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double TextStyle::lineHeightPx() const
{
    // Size 16 with height 1.8 gives 28.8, unrounded. A height without a size is not used; the
    // font's own spacing is taken instead.
    if (height && size)
        return *height * *size;
    return QFontMetricsF(font()).lineSpacing();
}

namespace {

// Letter spacing and leading stay unset, so surrounding text can supply them. The factories below
// ask for the lighter axis value only with weight 400.
TextStyle style(double size, int weight, double height, bool lighterAxis, std::optional<QColor> color)
{
    TextStyle s;
    s.family = systemUiFontFamily();
    s.size = size;
    s.weight = weight;
    s.height = height;
    if (lighterAxis)
        s.wghtAxis = 365;
    s.color = color;
    return s;
}

// Unlike style(), fixes spacing and leading and turns inherit off. The colour is left for
// createTextTheme().
TextStyle themeStyle(double size, int weight, double height)
{
    TextStyle s;
    s.family = systemUiFontFamily();
    s.size = size;
    s.weight = weight;
    s.height = height;
    s.letterSpacing = 0.0;
    s.evenLeading = true;
    s.inherit = false;
    return s;
}

} // namespace

TextStyle AppTextStyles::bodyRegularXS(C c) { return style(10, 400, 1.3, true, c); }
TextStyle AppTextStyles::bodyRegularS(C c) { return style(12, 400, 1.35, true, c); }
TextStyle AppTextStyles::bodyRegularM(C c) { return style(14, 400, 1.4, true, c); }
TextStyle AppTextStyles::bodyMediumXS(C c) { return style(10, 500, 1.3, false, c); }
TextStyle AppTextStyles::bodyMediumS(C c) { return style(12, 500, 1.35, false, c); }
TextStyle AppTextStyles::bodyMediumM(C c) { return style(14, 500, 1.4, false, c); }
TextStyle AppTextStyles::bodySemiBoldXS(C c) { return style(10, 600, 1.3, false, c); }
TextStyle AppTextStyles::bodySemiBoldS(C c) { return style(12, 600, 1.35, false, c); }
TextStyle AppTextStyles::bodySemiBoldM(C c) { return style(14, 600, 1.4, false, c); }
TextStyle AppTextStyles::headerS(C c) { return style(16, 500, 1.4, false, c); }
TextStyle AppTextStyles::headerM(C c) { return style(18, 500, 1.35, false, c); }
TextStyle AppTextStyles::headerL(C c) { return style(20, 500, 1.3, false, c); }
TextStyle AppTextStyles::headerXL(C c) { return style(24, 500, 1.25, false, c); }

TextStyle AppTextStyles::transcriptM(C c)
{
    TextStyle s = style(16, 400, 1.8, true, c);
    s.letterSpacing = 0.0;
    s.evenLeading = true;
    return s;
}

TextStyle AppTextStyles::transcriptL(C c) { return style(18, 400, 1.85, true, c); }

// Heights are multiples of the size: 14 times 1.43 is 20.02, a line of about 20 pixels.
TextTheme AppTypography::systemTextTheme()
{
    TextTheme t;
    t.displayLarge = themeStyle(57, 400, 1.12);
    t.displayMedium = themeStyle(45, 400, 1.16);
    t.displaySmall = themeStyle(36, 400, 1.22);
    t.headlineLarge = themeStyle(32, 400, 1.25);
    t.headlineMedium = themeStyle(28, 400, 1.29);
    t.headlineSmall = themeStyle(24, 400, 1.33);
    t.titleLarge = themeStyle(22, 400, 1.27);
    t.titleMedium = themeStyle(16, 500, 1.5);
    t.titleSmall = themeStyle(14, 500, 1.43);
    t.bodyLarge = themeStyle(16, 400, 1.5);
    t.bodyMedium = themeStyle(14, 400, 1.43);
    t.bodySmall = themeStyle(12, 400, 1.33);
    t.labelLarge = themeStyle(14, 500, 1.43);
    t.labelMedium = themeStyle(12, 500, 1.33);
    t.labelSmall = themeStyle(11, 500, 1.45);
    return t;
}

TextTheme AppTypography::createTextTheme(const ColorScheme &scheme)
{
    TextTheme t = systemTextTheme();
    const QColor onSurface = scheme.onSurface;
    const QColor variant = scheme.onSurfaceVariant.value_or(scheme.onSurface);
    // This list of twelve and the next of three cover all fifteen styles without overlap, so none
    // is left uncoloured. A style added to TextTheme has to be put into one of them.
    for (TextStyle *s : {&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.headlineLarge, &t.headlineMedium,
                         &t.headlineSmall, &t.titleLarge, &t.titleMedium, &t.titleSmall, &t.bodyLarge,
                         &t.bodyMedium, &t.labelLarge})
        s->color = onSurface;
    for (TextStyle *s : {&t.bodySmall, &t.labelMedium, &t.labelSmall})
        s->color = variant;
    // Gives the three body styles, all of weight 400, the same axis value that style() uses for
    // its lighter texts.
    for (TextStyle *s : {&t.bodyLarge, &t.bodyMedium, &t.bodySmall})
        s->wghtAxis = 365;
    return t;
}

} // namespace corvane::ui
