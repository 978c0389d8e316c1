/*
 * Builds, finds and removes the suffix that tags copied text: a marker, an optional title and an
 * id, with a separator before the title and before the id. Embedding appends it, extraction checks
 * it backwards from the end of the text, and stripping cuts only after extraction has confirmed an
 * id.
 */
#include "editor_ui/selection/in_editor_copy_marker.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace corvane::ui {

namespace {

const QString &markerText()
{
    static const QString text = QString::fromUtf16(kInEditorCopyMarkerText);
    return text;
}

const QString &separator()
{
    static const QString text = QStringLiteral(" \u2022 ");
    return text;
}

// A title " Intro " with id 0a1b2c3d gives the marker, then " • Intro • 0a1b2c3d"; a blank title
// gives " • 0a1b2c3d", with one separator instead of two.
QString buildSuffix(const QString &copyId, const QString &title)
{
    const QString trimmed = title.trimmed();
    QString suffix = markerText() + separator();
    if (!trimmed.isEmpty())
        suffix += trimmed + separator();
    return suffix + copyId;
}

const QRegularExpression &copyIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8}$"));
    return pattern;
}

constexpr qsizetype kIdLength = 8;

} // namespace

QString generateCopyId()
{
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QRandomGenerator *random = QRandomGenerator::system();
    QString id(kIdLength, Qt::Uninitialized);
    for (qsizetype i = 0; i < kIdLength; ++i) {
        const quint32 byte = random->generate() & 0xFFu;
        id[i] = QChar(digits[byte & 0x0Fu]);
    }
    return id;
}

QString embedCopyMarker(const QString &text, const QString &copyId, const QString &title)
{
    return text + buildSuffix(copyId, title);
}

std::optional<QString> extractCopyId(const QString &text)
{
    if (text.size() < kIdLength)
        return std::nullopt;
    const QString id = text.right(kIdLength);
    if (!copyIdPattern().match(id).hasMatch())
        return std::nullopt;
    // The separator must stand right before the id, so fewer than 11 characters can't match; this
    // check also keeps the slice below in bounds.
    if (text.size() < kIdLength + separator().size())
        return std::nullopt;
    if (QStringView(text).sliced(text.size() - kIdLength - separator().size(), separator().size()) != separator())
        return std::nullopt;
    if (!text.contains(markerText()))
        return std::nullopt;
    return id;
}

QString stripInEditorCopyMarker(const QString &text)
{
    // Cutting at the last marker keeps an earlier one that belongs to the copied text itself.
    const qsizetype at = text.lastIndexOf(markerText());
    if (at < 0 || !extractCopyId(text))
        return text;
    return text.left(at);
}

} // namespace corvane::ui
