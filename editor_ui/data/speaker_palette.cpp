/*
 * Snaps an arbitrary colour to one of eight hues and derives pill and avatar colours from that
 * hue. The identity colours and the hue table are parallel arrays, so a single index links them:
 * indexForColor finds it by exact lookup or else by distance, and the other functions read their
 * colours with it. Reordering one array means reordering the other, and kYellowIndex with them.
 */
#include "editor_ui/data/speaker_palette.h"

#include <QHash>

namespace corvane::ui {

namespace {

// Arguments run accent, fill, onFill, first for dark and then for light.
SpeakerHue hue(quint32 da, quint32 df, quint32 dof, quint32 la, quint32 lf, quint32 lof)
{
    return SpeakerHue{{argb(da), argb(df), argb(dof)}, {argb(la), argb(lf), argb(lof)}};
}

// Exact matching is needed because a hue's darker shades can lie closer to another identity
// colour. The dark fill 0xFF4A3057 of hue 0 has a squared distance of 31803 to its own identity
// colour but 20843 to that of hue 5, so distance alone would pick the wrong hue.
const QHash<QRgb, int> &argbToHueIndex()
{
    static const QHash<QRgb, int> map = [] {
        QHash<QRgb, int> m;
        for (int i = 0; i < SpeakerPalette::kHueCount; ++i) {
            const SpeakerHue &h = SpeakerPalette::hues()[i];
            // The identity colour is inserted separately since the row need not contain it, as at
            // index 2. No colour is shared between hues at present; if one were, insert would
            // overwrite and the higher index would win.
            for (const QColor &c : {SpeakerPalette::identityColors()[i], h.dark.accent, h.dark.fill, h.dark.onFill,
                                    h.light.accent, h.light.fill, h.light.onFill})
                m.insert(c.rgba(), i);
        }
        return m;
    }();
    return map;
}

} // namespace

const std::array<QColor, SpeakerPalette::kHueCount> &SpeakerPalette::identityColors()
{
    static const std::array<QColor, kHueCount> colours = {argb(0xFFB571D6), argb(0xFFDD72BE), argb(0xFFBE8B7B),
                                                          argb(0xFFE59533), argb(0xFFF6E26E), argb(0xFF59B982),
                                                          argb(0xFF54ADA4), argb(0xFF3BA4D7)};
    return colours;
}

const std::array<SpeakerHue, SpeakerPalette::kHueCount> &SpeakerPalette::hues()
{
    static const std::array<SpeakerHue, kHueCount> list = {
        hue(0xFFA34DCC, 0xFF4A3057, 0xFFB571D6, 0xFFB571D6, 0xFFDAB8EB, 0xFF622E7A),
        hue(0xFFD44FAE, 0xFF552046, 0xFFDD72BE, 0xFFDD72BE, 0xFFEEB9DF, 0xFF7F2F68),
        hue(0xFFCA7054, 0xFF4A3028, 0xFFB5705A, 0xFFB5705A, 0xFFE9CABB, 0xFF5E3A2E),
        hue(0xFFFC8732, 0xFF5B3F1E, 0xFFE59533, 0xFFE59533, 0xFFF2CA99, 0xFF864A00),
        hue(0xFFF0CE0E, 0xFF4A431C, 0xFFF6E26E, 0xFFF7D047, 0xFFF9EB9F, 0xFFF0CE0E),
        hue(0xFF30A763, 0xFF134328, 0xFF59B982, 0xFF59B982, 0xFFACDCC1, 0xFF1D643B),
        hue(0xFF29988D, 0xFF143B37, 0xFF54ADA4, 0xFF54ADA4, 0xFFA9D6D1, 0xFF195B55),
        hue(0xFF0A8DCD, 0xFF0A3951, 0xFF3BA4D7, 0xFF3BA4D7, 0xFF9DD1EB, 0xFF06557B),
    };
    return list;
}

int SpeakerPalette::nearestSpeakerIndex(const QColor &colour)
{
    int best = 0;
    // The start value of 1073741824 exceeds the largest possible distance, 3 * 255 * 255 = 195075,
    // so the first candidate is always taken. Alpha plays no part in the distance.
    qint64 bestDistance = qint64(1) << 30;
    for (int i = 0; i < kHueCount; ++i) {
        const QColor &c = identityColors()[i];
        const qint64 dr = colour.red() - c.red(), dg = colour.green() - c.green(), db = colour.blue() - c.blue();
        const qint64 d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int SpeakerPalette::indexForColor(const QColor &colour)
{
    const auto &map = argbToHueIndex();
    // The key includes alpha, so a half-transparent palette colour misses the map and is matched
    // by its RGB distance instead.
    const auto it = map.constFind(colour.rgba());
    return it != map.cend() ? it.value() : nearestSpeakerIndex(colour);
}

QColor SpeakerPalette::canonicalIdentityColor(const QColor &colour) { return identityColors()[indexForColor(colour)]; }

const SpeakerHue &SpeakerPalette::hueForIdentityColor(const QColor &colour) { return hues()[indexForColor(colour)]; }

QColor SpeakerPalette::avatarTextForIdentityColor(Brightness brightness, const QColor &colour)
{
    const int index = indexForColor(colour);
    if (brightness == Brightness::dark)
        return hues()[index].dark.fill;
    // Yellow in light mode has its own avatar text colour; the table's light onFill, 0xFFF0CE0E,
    // remains the text colour of the pill.
    if (index == kYellowIndex)
        return argb(0xFF6F5F00);
    return hues()[index].light.onFill;
}

SpeakerPillStyle SpeakerPillStyle::assigned(Brightness brightness, const QColor &colour)
{
    // The reference points into the static hue table, so it stays valid. The accent becomes the
    // border and the fill the background.
    const SpeakerHueTokens &t = SpeakerPalette::hueForIdentityColor(colour).tokens(brightness);
    return SpeakerPillStyle{t.fill, t.accent, 1.0, t.onFill};
}

SpeakerPillStyle SpeakerPillStyle::unassigned(Brightness brightness, const AppColorsExt &set)
{
    return SpeakerPillStyle{brightness == Brightness::dark ? set.surface1 : set.surface2, set.border, 1.0,
                            set.textSecondary};
}

} // namespace corvane::ui
