/*
 * Turns the description of one podcast file or avatar into the names the attachment queue works
 * with, and back. watched() bundles what filename() and metadata() write, and fromAttachment()
 * rebuilds an asset from a queue row's id and JSON metadata. Both directions rely on one table of
 * kind names and on the same id and extension checks, so what one side writes the other can read.
 */
#include "app/models/podcast_asset.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <array>

namespace corvane {

namespace {

// The position in this list is the enum value (transcript is 3, so it reads "transcript"), so both
// must keep the same order. Stored metadata carries these names; after a rename,
// podcastAssetKindFromName would throw for rows written earlier.
constexpr std::array<const char *, 6> kKindNames{"audio", "units", "project", "transcript", "avatar", "workingCopy"};

} // namespace

QString podcastAssetKindName(PodcastAssetKind kind)
{
    return QString::fromLatin1(kKindNames[static_cast<size_t>(kind)]);
}

PodcastAssetKind podcastAssetKindFromName(const QString &name)
{
    for (size_t i = 0; i < kKindNames.size(); ++i)
        if (name == QLatin1String(kKindNames[i]))
            return static_cast<PodcastAssetKind>(i);
    throw std::invalid_argument("Unknown podcast asset kind: " + name.toStdString());
}

bool isSafeFileId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

bool isSafeFileExtension(const QString &extension)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    return pattern.match(extension).hasMatch();
}

UnsafeFileName::UnsafeFileName(const QString &what)
    : std::invalid_argument(what.toStdString())
{
}

QString PodcastAsset::filename() const
{
    // The members are public and can be set without fromAttachment, so the checks are repeated
    // here before the path is put together.
    if (!isSafeFileId(id))
        throw UnsafeFileName(QStringLiteral("Unsafe file id: ") + id);
    if (!isSafeFileExtension(extension))
        throw UnsafeFileName(QStringLiteral("Unsafe file extension: ") + extension);
    const QString folder = kind == PodcastAssetKind::transcript ? QStringLiteral("transcripts/")
                                                                : QStringLiteral("attachments/");
    return folder + id + QLatin1Char('.') + extension;
}

QString PodcastAsset::metadata() const
{
    // Written by hand to keep the keys in this order: owner, recording, kind, ext.
    const auto str = [](const QString &s) {
        // QJsonDocument holds an object or array at the top level, so the string is wrapped in an
        // object and cut out again. For ab the text is {"v":"ab"}: dropping 5 characters in front
        // and 1 at the end leaves "ab" with its quotes and escapes.
        const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("v"), s}}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(json).mid(5).chopped(1); // {"v":<value>}
    };
    // One arg() call with all four texts fills the places in a single pass, so a "%2" inside an
    // owner id is not replaced again. Watched compares this text as it stands, so a change of key
    // order or spacing makes the same asset unequal.
    return QStringLiteral("{\"owner\":%1,\"recording\":%2,\"kind\":%3,\"ext\":%4}")
        .arg(str(ownerId), recordingId ? str(*recordingId) : QStringLiteral("null"), str(podcastAssetKindName(kind)),
             str(extension));
}

PodcastAsset::Watched PodcastAsset::watched() const
{
    return Watched{id, filename(), metadata()};
}

PodcastAsset PodcastAsset::fromAttachment(const sync::Row &row)
{
    const QVariant meta = row.value(QStringLiteral("meta_data"));
    if (!meta.isValid() || meta.isNull())
        throw std::invalid_argument("Attachment row has no metadata");
    // Text that fails to parse gives a null document, so the object test below catches broken JSON
    // as well.
    const QJsonDocument doc = QJsonDocument::fromJson(meta.toString().toUtf8());
    if (!doc.isObject())
        throw std::invalid_argument("Attachment metadata is not a JSON object");
    const QJsonObject o = doc.object();
    const QJsonValue owner = o.value(QLatin1String("owner"));
    const QJsonValue kind = o.value(QLatin1String("kind"));
    const QJsonValue ext = o.value(QLatin1String("ext"));
    const QJsonValue recording = o.value(QLatin1String("recording"));
    if (!owner.isString() || !kind.isString() || !ext.isString())
        throw std::invalid_argument("Attachment metadata lacks owner, kind or ext");
    PodcastAsset asset;
    asset.id = row.value(QStringLiteral("id")).toString();
    asset.ownerId = owner.toString();
    // A JSON null, as metadata() writes for an avatar, or a missing key leaves the recording id
    // unset.
    if (recording.isString())
        asset.recordingId = recording.toString();
    asset.kind = podcastAssetKindFromName(kind.toString());
    asset.extension = ext.toString();
    // A row without an id reads as empty text, which fails the one-character minimum here.
    if (!asset.hasSafeName())
        throw UnsafeFileName(QStringLiteral("Attachment row names an unsafe file: ") + asset.id);
    return asset;
}

QString PodcastAsset::audioId(const QString &audioKey)
{
    // Without a "/" lastIndexOf gives -1, so mid(0) keeps the whole key. "u/1/take.mp3" becomes
    // "take.mp3" and then "take".
    const QString base = audioKey.mid(audioKey.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is part of the name, so ".wav" stays whole instead of becoming an empty
    // id.
    return dot > 0 ? base.left(dot) : base;
}

QString PodcastAsset::audioExtension(const std::optional<QString> &audioKey, const std::optional<QString> &audioExt)
{
    if (audioExt && !audioExt->isEmpty())
        return *audioExt;
    if (audioKey) {
        const QString base = audioKey->mid(audioKey->lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        // Both "take." and ".mp3" fail this test and get the default below.
        if (dot > 0 && dot < base.size() - 1)
            return base.mid(dot + 1);
    }
    return QStringLiteral("wav");
}

} // namespace corvane
