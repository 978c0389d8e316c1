/*
 * Holds the fixed table of audio-export presets and derives the choice lists from it. Each list
 * collects one field over all presets, drops missing values and duplicates and sorts the rest as
 * text, so a new preset value shows up in the choices without further edits.
 */
#include "editor_ui/data/export_presets.h"

#include <algorithm>

namespace corvane::ui {

namespace {

// An mp3 preset has a bitrate and no bit depth; the .wav row in the table is the reverse. The
// values are positional and must follow the field order of ExportSpecification.
ExportSpecification mp3(const char *platform, const char *rate, const char *bitrate, const char *lufs)
{
    return ExportSpecification{QString::fromUtf8(platform), QStringLiteral(".mp3"), QString::fromLatin1(rate),
                               QString::fromLatin1(bitrate), std::nullopt, QString::fromLatin1(lufs)};
}

template<typename Field>
QStringList distinctSorted(Field field)
{
    QStringList out;
    for (const auto &p : ExportSpecification::presets()) {
        // The getter returns an optional so that presets lacking the field are skipped and leave
        // no blank choice.
        const std::optional<QString> v = field(p);
        if (v && !out.contains(*v))
            out.append(*v);
    }
    // Plain character-code order, not numeric.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return out;
}

} // namespace

const std::vector<ExportSpecification> &ExportSpecification::presets()
{
    // Built once and kept for the whole process, so the returned reference stays valid.
    static const std::vector<ExportSpecification> list = {
        mp3("Spotify", "48,000 Hz", "192 kbps", "-14 LUFS"),
        mp3("Apple Podcasts", "44,100 Hz", "192 kbps", "-16 LUFS"),
        ExportSpecification{QStringLiteral("SoundCloud"), QStringLiteral(".wav"), QStringLiteral("48,000 Hz"),
                            std::nullopt, QStringLiteral("24-bit"), QStringLiteral("-14 LUFS")},
        mp3("Buzzsprout", "44,100 Hz", "128 kbps", "-16 LUFS"),
        mp3("Libsyn", "44,100 Hz", "128 kbps", "-16 LUFS"),
        mp3("Amazon Music", "44,100 Hz", "128 kbps", "-16 LUFS"),
        mp3("YouTube Podcasts", "48,000 Hz", "192 kbps", "-14 LUFS"),
        mp3("Acast", "44,100 Hz", "128 kbps", "-16 LUFS"),
        mp3("Podbean", "44,100 Hz", "128 kbps", "-16 LUFS"),
        mp3("Custom", "44,100 Hz", "128 kbps", "-16 LUFS"),
    };
    return list;
}

QStringList ExportSpecification::allFormats()
{
    return distinctSorted([](const ExportSpecification &p) { return std::optional<QString>(p.extension); });
}

QStringList ExportSpecification::allSampleRates()
{
    return distinctSorted([](const ExportSpecification &p) { return std::optional<QString>(p.sampleRate); });
}

// SoundCloud alone sets a bit depth, so the result is the single entry "24-bit".
QStringList ExportSpecification::allBits()
{
    return distinctSorted([](const ExportSpecification &p) { return p.bitDepth; });
}

QStringList ExportSpecification::allLufsTargets()
{
    // "Disabled" belongs to no preset and is appended after sorting, which keeps it last: "-14
    // LUFS", "-16 LUFS", "Disabled". Text order puts -14 before -16, the opposite of their numeric
    // order.
    QStringList out = distinctSorted([](const ExportSpecification &p) { return std::optional<QString>(p.lufsTarget); });
    out.append(QStringLiteral("Disabled"));
    return out;
}

} // namespace corvane::ui
