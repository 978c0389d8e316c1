/*
 * Turns titles and composition names into file names, and works out the durations and sizes shown
 * for an export. Names pass through two building blocks: sanitizeExportFileName removes what a
 * file name cannot hold, and truncateToUnits shortens without leaving a broken character or a
 * trailing dot. The other name functions add their own length budgets on top. Only freeBundleName
 * asks the disk, to see which bundle names are taken.
 */
#include "app/services/export/export_names.h"

#include "editor_ui/utils/time_format_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace corvane {

namespace {

bool isDotOrBlank(QChar c) { return c == u'.' || c == u' '; }

// May return an empty text when there is nothing but dots and blanks.
QString withoutTrailingDotsAndBlanks(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && isDotOrBlank(text[end - 1]))
        --end;
    text.truncate(end);
    return text;
}

// The pattern covers the whole part, so "com1" matches after upper-casing while "COM10" and
// "CONSOLE" do not.
bool isReservedDeviceName(const QString &part)
{
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"));
    return reserved.match(part.toUpper()).hasMatch();
}

// One of the three files is enough to make the name taken. The endings must stay the same as those
// the bundle export writes, or it could overwrite a file this check missed.
bool bundleFileExists(const QDir &dir, const QString &name)
{
    for (const QString &file : {name + QStringLiteral(".wav"), name + QStringLiteral(".otio"),
                                name + QStringLiteral(" - READ ME.txt")}) {
        const QFileInfo info(dir.filePath(file));
        // exists() follows links and is false for a link whose target is gone, so the link itself
        // is tested too.
        if (info.exists() || info.isSymLink())
            return true;
    }
    return false;
}

} // namespace

QString truncateToUnits(const QString &text, int maximum)
{
    if (maximum < 1)
        return {};
    if (text.size() <= maximum)
        return text;
    // A high surrogate as the last kept unit would lose its other half, so the cut moves back by
    // one. With two letters followed by one surrogate pair and a maximum of 3, only the two
    // letters remain.
    qsizetype cut = maximum;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    // The cut can expose a dot or blank that was inside the text: "Ep. 12" cut to 4 is "Ep. " and
    // comes back as "Ep".
    return withoutTrailingDotsAndBlanks(text.left(cut));
}

// For example "..a/b: c." becomes "a b c". The fallback is returned as given, without being
// cleaned.
QString sanitizeExportFileName(const QString &name, const QString &fallback)
{
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    QString out = name;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || refused.contains(c))
            c = u' ';
    // Runs after the replacement so that blanks put in for refused characters merge with their
    // neighbours.
    out = out.simplified();
    // Leading dots go together with the blanks between them, so the name
    // never starts with a blank or hides itself behind a dot.
    qsizetype start = 0;
    while (start < out.size() && isDotOrBlank(out[start]))
        ++start;
    out = withoutTrailingDotsAndBlanks(out.mid(start));
    if (out.isEmpty())
        return fallback;
    // Only the part before the first dot decides: "con.take.1" becomes "con export.take.1".
    const qsizetype dot = out.indexOf(u'.');
    const QString part = dot < 0 ? out : out.left(dot);
    if (isReservedDeviceName(part.trimmed()))
        return part.trimmed() + QStringLiteral(" export") + (dot < 0 ? QString() : out.mid(dot));
    return out;
}

QString defaultExportFileName(const std::optional<QString> &compositionName, const QString &title)
{
    if (compositionName) {
        // The empty fallback makes a name with nothing usable in it count as no composition name.
        const QString n = sanitizeExportFileName(*compositionName, QString());
        if (!n.isEmpty()) {
            // The separator takes 3 of the 106 units, so a 95-unit name leaves 8 for the title (8
            // + 3 + 95). A longer name is used alone, without the title.
            if (n.size() <= 95)
                return truncateToUnits(title, int(103 - n.size())) + QStringLiteral(" - ") + n;
            return truncateToUnits(n, exportNameMaxUnits);
        }
    }
    return truncateToUnits(title, exportNameMaxUnits);
}

QString clampExportStem(const QString &stem, int reserved)
{
    // With 14 units reserved the stem keeps up to 106; with 120 or more it comes back empty.
    return truncateToUnits(stem, exportStemMaxUnits - reserved);
}

QString ensureExportPathExtension(const QString &path, const QString &extension)
{
    if (extension.isEmpty())
        return path;
    const QString dotted = extension.startsWith(u'.') ? extension : u'.' + extension;
    // "Ep.WAV" counts as ending in "wav", while "Ep.mp3" becomes "Ep.mp3.wav": another extension
    // is kept, not replaced.
    if (path.toLower().endsWith(dotted.toLower()))
        return path;
    return path + dotted;
}

std::optional<QString> resolveExportCompositionName(std::optional<qint64> commitId,
                                                    const std::vector<ExportCompositionName> &compositions)
{
    if (!commitId)
        return std::nullopt;
    for (const ExportCompositionName &c : compositions)
        if (c.index == *commitId)
            return c.isRaw ? std::nullopt : std::optional<QString>(c.name);
    return std::nullopt;
}

std::chrono::microseconds resolveExportDuration(const std::optional<ExportClipMs> &clip, std::optional<qint64> commitId,
                                                const std::vector<ExportCompositionDuration> &compositions,
                                                std::optional<double> projectSeconds)
{
    if (clip)
        return std::chrono::milliseconds(clip->second - clip->first);
    std::optional<double> seconds;
    if (commitId)
        for (const ExportCompositionDuration &c : compositions)
            if (c.index == *commitId) {
                seconds = c.duration;
                // The first match ends the search even if it has no duration; the project's length
                // is then used.
                break;
            }
    if (!seconds)
        seconds = projectSeconds;
    // Rounding a NaN or an infinity to an integer has no defined result, so both become zero here.
    if (!seconds || !std::isfinite(*seconds))
        return std::chrono::microseconds(0);
    return std::chrono::milliseconds(std::llround(*seconds * 1000.0));
}

QString formatExportDuration(std::chrono::microseconds duration, bool isClip)
{
    const qint64 us = duration.count();
    if (isClip && us < 60'000'000) {
        // Tenths are cut off, not rounded: 7,340,000 µs is 73 tenths and reads "00:07.3", and
        // 59.99 s stays "00:59.9" instead of reaching "00:60.0". A negative length shows as zero.
        const qint64 tenths = std::max<qint64>(0, us) / 100'000;
        return QStringLiteral("00:%1.%2").arg(tenths / 10, 2, 10, QChar(u'0')).arg(tenths % 10);
    }
    return ui::TimeFormatUtils::formatAudioTime(double(us / 1'000'000));
}

qint64 estimateAudioExportBytes(const AudioEstimateInput &input)
{
    const qint64 ms = input.duration.count() / 1000;
    const double seconds = double(ms) / 1000.0;
    if (seconds <= 0)
        return 0;
    // Kilobits per second to bytes: 10 s at 128 kbps is 160,000.
    if (input.isMp3)
        return std::llround(seconds * input.bitrateKbps * 1000.0 / 8.0);
    // The factor 2 stands for two channels: 10 s at 48,000 Hz and 24 bits is 2,880,000 bytes plus
    // the 44 of the header.
    return std::llround(seconds * input.sampleRate * 2.0 * (input.bitDepth / 8.0)) + 44;
}

QString freeBundleName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!bundleFileExists(dir, name))
        return name;
    for (int n = 2;; ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        // Each try starts from the original name, so suffixes never pile up. The suffix is paid
        // for by the name: " (2)" leaves it 102 units, " (10)" leaves 101.
        const QString candidate = truncateToUnits(name, int(exportNameMaxUnits - suffix.size())) + suffix;
        if (!bundleFileExists(dir, candidate))
            return candidate;
    }
}

} // namespace corvane
