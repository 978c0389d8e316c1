// The records read from rows: read rules, derived values and text forms.
#include "app/models/contact.h"
#include "app/models/folder.h"
#include "app/models/podcast_asset.h"
#include "app/models/recording.h"
#include "app/models/vesk.h"
#include "editor_ui/data/speaker_palette.h"

#include "fake_clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Starts from the two columns a recording read cannot do without, an id and an owner. The extra
// columns go in afterwards, and inserting under a key that is already there replaces its value, so
// a test can override either of the two as well as add more.
sync::Row recordingRow(QVariantMap extra = {})
{
    sync::Row row{{"id", QStringLiteral("r1")}, {"owner_id", QStringLiteral("alice")}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

// Runs with the process in a time zone far from UTC.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone)
    {
        // The old value is copied into m_old before setenv runs, since the text getenv points to
        // may change once the variable is replaced.
        const char *old = std::getenv("TZ");
        if (old)
            m_old = old;
        // The last argument makes setenv overwrite a zone that is already set; tzset then makes
        // the C library read the variable again.
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts the old zone back when the test's scope ends, also when an assertion returns early.
    // m_old stays empty if TZ was not set, and then the variable is removed, because an empty TZ
    // is not the same as none.
    ~ZoneGuard()
    {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

} // namespace

// Goes through the whole row read, so it covers the step from column text to enum. A null column,
// text that is no number and a number without a status, such as 700, all fall back to pending and
// not to error, which has its own code, 900.
TEST(RecordingRecord, StatusTextReadsAsItsCodeAndAnythingElseAsPending)
{
    const struct {
        QVariant text;
        RecordingStatus expected;
    } cases[] = {
        {QVariant(), RecordingStatus::pending},           {QStringLiteral("abc"), RecordingStatus::pending},
        {QStringLiteral("700"), RecordingStatus::pending}, {QStringLiteral("600"), RecordingStatus::ready},
        {QStringLiteral("201"), RecordingStatus::uploadFailed}, {QStringLiteral("900"), RecordingStatus::error},
        {QStringLiteral("301"), RecordingStatus::transcodingComplete},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Recording::fromRow(recordingRow({{"status", c.text}})).status, c.expected) << c.text.toString().toStdString();
}

// A step that has completed but is followed by another still counts as processing:
// transcodingComplete and transcribingComplete are true. Waiting, finished and failed states are
// false.
TEST(RecordingRecord, OnlyTheStepsUnderWayAreProcessing)
{
    const std::pair<RecordingStatus, bool> cases[] = {
        {RecordingStatus::pending, false},         {RecordingStatus::uploading, true},
        {RecordingStatus::uploadFailed, false},    {RecordingStatus::transcoding, true},
        {RecordingStatus::transcodingComplete, true}, {RecordingStatus::transcodingFailed, false},
        {RecordingStatus::transcribing, true},     {RecordingStatus::transcribingComplete, true},
        {RecordingStatus::transcribingFailed, false}, {RecordingStatus::packaging, true},
        {RecordingStatus::ready, false},           {RecordingStatus::error, false},
    };
    for (const auto &[status, processing] : cases)
        EXPECT_EQ(recordingStatusIsProcessing(status), processing) << recordingStatusLabel(status).toStdString();
    // No code at all gives the same fallback as a null status column.
    EXPECT_EQ(recordingStatusFromCode(std::nullopt), RecordingStatus::pending);
}

TEST(RecordingRecord, NullColumnsTakeTheirDefaultsAndMissingIdsFailTheRead)
{
    // The first three columns are present but null, while last_modified and transcript_text are
    // not in the row at all. Both ways of having no value lead to the default.
    const Recording r = Recording::fromRow(recordingRow(
        {{"title", QVariant()}, {"upload_progress", QVariant()}, {"created_at", QVariant()}, {"status", "600"}}));
    EXPECT_EQ(r.title, QStringLiteral("Untitled"));
    EXPECT_EQ(r.uploadProgress, 0);
    EXPECT_EQ(r.createdAt, QString());
    EXPECT_EQ(r.lastModified, QString());
    // An optional field keeps its absence and is not turned into empty text, unlike the plain text
    // fields above.
    EXPECT_FALSE(r.transcriptText.has_value());
    EXPECT_EQ(r.toString(), QStringLiteral("Recording(id: r1, title: Untitled, status: Ready, uploadProgress: 0%)"));

    // The three ways an id can fail: the column is missing, it is null, or it holds another type.
    // The number 5 is refused and not converted to "5".
    EXPECT_THROW(Recording::fromRow({{"owner_id", "alice"}}), std::invalid_argument);
    EXPECT_THROW(Recording::fromRow({{"id", "r1"}, {"owner_id", QVariant()}}), std::invalid_argument);
    EXPECT_THROW(Recording::fromRow({{"id", qint64(5)}, {"owner_id", "alice"}}), std::invalid_argument);

    // Two reads of one row are equal values with equal hashes.
    const sync::Row row = recordingRow({{"duration", 61.5}, {"summary", "s"}});
    EXPECT_EQ(Recording::fromRow(row), Recording::fromRow(row));
    EXPECT_EQ(qHash(Recording::fromRow(row)), qHash(Recording::fromRow(row)));
}

// Any started minute counts: 59.5 s gives 1, exactly 60 s stays at 1, and 60.1 s gives 2. Absent,
// zero, negative and non-finite durations give 0. The last kind has to be caught before the
// conversion, as turning NaN or infinity into an int is undefined in C++.
TEST(RecordingRecord, DurationRoundsUpToWholeMinutes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<std::optional<double>, int> cases[] = {{59.5, 1}, {60.0, 1},  {60.1, 2},  {std::nullopt, 0},
                                                           {0.0, 0},  {-30.0, 0}, {std::nan(""), 0}, {inf, 0}};
    for (const auto &[seconds, minutes] : cases) {
        Recording r;
        r.duration = seconds;
        // In the failure message, -1 stands for a duration that is absent.
        EXPECT_EQ(r.durationMinutes(), minutes) << (seconds ? *seconds : -1);
    }
}

TEST(RecordingRecord, CopyWithTellsAnExplicitNullSummaryFromAnOmittedOne)
{
    Recording r = Recording::fromRow(recordingRow({{"title", "T"}, {"summary", "S"}}));
    // The summary can itself be null, so an empty optional passed for it is a value that clears
    // the field. For the title, an empty optional means the same as leaving it out, and "T" stays.
    EXPECT_FALSE(r.copyWith({.summary = std::optional<QString>()}).summary.has_value());
    EXPECT_EQ(r.copyWith({.title = std::nullopt}).title, QStringLiteral("T"));
    EXPECT_EQ(r.copyWith({}).summary, QStringLiteral("S"));
    const Recording changed = r.copyWith({.status = RecordingStatus::uploadFailed, .title = QStringLiteral("New")});
    EXPECT_EQ(changed.status, RecordingStatus::uploadFailed);
    EXPECT_EQ(changed.title, QStringLiteral("New"));
    EXPECT_EQ(changed.summary, QStringLiteral("S"));
}

TEST(TrashTimes, ReadAsUtcWhateverTheLocalZone)
{
    // Auckland is 13 hours ahead of UTC on this date. Were the stored text read as local time,
    // 23:30 would become 10:30 UTC and the comparisons below would fail.
    const ZoneGuard zone("Pacific/Auckland");
    Recording r;
    r.deletedAt = QStringLiteral("2026-03-01 23:30:00");
    EXPECT_EQ(r.deletedAtUtc(), QDateTime(QDate(2026, 3, 1), QTime(23, 30), Qt::UTC));
    Contact c;
    c.deletedAt = QStringLiteral("2026-03-01 23:30:00");
    EXPECT_EQ(c.deletedAtUtc(), QDateTime(QDate(2026, 3, 1), QTime(23, 30), Qt::UTC));
    // No deletion time and a text that is no time both give an invalid QDateTime; neither throws.
    EXPECT_FALSE(Recording().deletedAtUtc().isValid());
    c.deletedAt = QStringLiteral("yesterday");
    EXPECT_FALSE(c.deletedAtUtc().isValid());
}

TEST(VeskAndFolderRecords, ReadRulesAndTextForms)
{
    // A null recording_id reads as empty text, whereas the missing audio_ext stays absent. The
    // text form keeps the two apart too: nothing is printed after recordingId, but unitsFileId
    // prints null.
    const Vesk v = Vesk::fromRow({{"id", "v1"}, {"recording_id", QVariant()}, {"audio_key", "k/abc.flac"}});
    EXPECT_EQ(v.recordingId, QString());
    EXPECT_EQ(v.audioKey, QStringLiteral("k/abc.flac"));
    EXPECT_FALSE(v.audioExt.has_value());
    EXPECT_EQ(v.toString(), QStringLiteral("Vesk(id: v1, recordingId: , audioKey: k/abc.flac, unitsFileId: null)"));

    const Folder f = Folder::fromRow({{"id", "f1"}, {"title", QVariant()}, {"icon", QVariant()}, {"color", QVariant()}});
    EXPECT_EQ(f.title, QString());
    EXPECT_EQ(f.icon, QString());
    EXPECT_EQ(f.color, QString());
    EXPECT_FALSE(f.description.has_value());
    // A row with null columns and a row without those columns give equal folders with equal
    // hashes.
    EXPECT_EQ(f, Folder::fromRow({{"id", "f1"}}));
    EXPECT_EQ(qHash(f), qHash(Folder::fromRow({{"id", "f1"}})));
}

TEST(VeskAndFolderRecords, NewFolderCarriesLocalTimeWithoutZone)
{
    const ZoneGuard zone("Asia/Kolkata"); // +05:30
    // Noon UTC plus 5:30 is 17:30 in the zone set above, and the 250 ms show that the fraction is
    // kept. The text expected below has neither a Z nor an offset.
    corvane::testing::FakeClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0, 250), Qt::UTC));
    const Folder f = Folder::create(QStringLiteral("#8B5CF6"), QStringLiteral("alice"), QStringLiteral("Talks"), clock);
    EXPECT_EQ(f.icon, QStringLiteral("folder"));
    EXPECT_FALSE(f.description.has_value());
    EXPECT_EQ(f.createdAt, QStringLiteral("2026-01-01T17:30:00.250"));
    EXPECT_EQ(f.updatedAt, f.createdAt);
    EXPECT_EQ(f.id.size(), 36);
    // Two folders made from one clock still get different ids.
    EXPECT_NE(f.id, Folder::create({}, {}, {}, clock).id);
}

TEST(ContactRecord, NamesFallBackToEmailThenUnnamed)
{
    // An absent email leads to the placeholder, but an email that is present and empty is used as
    // it is, so the name shown is empty. Names win over the email; they are trimmed, joined with
    // one space, and inner runs of whitespace shrink to a single space, so the two tabs in
    // "Ada\t\tB." become one space.
    const struct {
        QVariantMap row;
        QString display;
    } cases[] = {
        {{}, QStringLiteral("Unnamed Contact")},
        {{{"email", "a@x.io"}}, QStringLiteral("a@x.io")},
        {{{"email", ""}}, QString()},
        {{{"first_name", "  Ada  "}, {"last_name", " Lovelace"}}, QStringLiteral("Ada Lovelace")},
        {{{"first_name", "Ada\t\tB."}, {"email", "a@x.io"}}, QStringLiteral("Ada B.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Contact::fromRow(c.row).displayName(), c.display);
}

TEST(ContactRecord, AvatarColourOnlyFromAValidHexText)
{
    // The valid colour comes from the palette itself, so the test holds if the palette's values
    // change.
    const QColor identity = ui::SpeakerPalette::identityColors()[2];
    const QString hex = identity.name(QColor::HexRgb).toLower();
    // Upper and lower case hex are both accepted. The ten-character text needs a length check,
    // since QColor by itself can read nine hex digits. The next case drops the # and adds a digit,
    // so its length is right but its start is not, and the last has a G among its digits.
    const std::pair<QString, std::optional<QColor>> cases[] = {
        {hex, identity},
        {hex.toUpper(), identity},
        {QStringLiteral("#123456789"), std::nullopt},
        {hex.mid(1) + QStringLiteral("0"), std::nullopt},
        {QStringLiteral("#12G456"), std::nullopt},
    };
    for (const auto &[text, colour] : cases) {
        Contact c;
        c.color = text;
        EXPECT_EQ(c.avatarColor(), colour) << text.toStdString();
    }
}

TEST(ContactRecord, EqualityIgnoresCreationTimeAndCreateTrimsFields)
{
    Contact a = Contact::fromRow({{"id", "c1"}, {"first_name", "A"}, {"created_at", "2026-01-01"}});
    Contact b = a;
    // A different creation time changes neither equality nor hash, while a different update time
    // does make the contacts unequal. Equality and hash must skip the same field, or equal
    // contacts could land apart in a hash container.
    b.createdAt = QStringLiteral("2027-01-01");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.updatedAt = QStringLiteral("x");
    EXPECT_NE(a, b);

    // The missing email and the blank job title both become absent values after trimming, not
    // empty text. The times carry no Z.
    const Contact made = Contact::create(QStringLiteral("#112233"), QString(), QStringLiteral(" Ada "),
                                         QStringLiteral("  "), QStringLiteral(" L "), QStringLiteral("alice"));
    EXPECT_FALSE(made.email.has_value());
    EXPECT_FALSE(made.jobTitle.has_value());
    EXPECT_EQ(made.firstName, QStringLiteral("Ada"));
    EXPECT_EQ(made.lastName, QStringLiteral("L"));
    EXPECT_EQ(made.createdAt, made.updatedAt);
    EXPECT_FALSE(made.createdAt.endsWith(QLatin1Char('Z')));

    const Contact withAvatar = made.copyWith(QStringLiteral("t2"), {.avatarFileId = QStringLiteral("av1")});
    EXPECT_TRUE(withAvatar.hasAvatar());
    // An avatar is removed through its own flag, since leaving avatarFileId out means keeping the
    // old one.
    EXPECT_FALSE(withAvatar.copyWith(QStringLiteral("t3"), {.clearAvatarFileId = true}).hasAvatar());
    EXPECT_EQ(withAvatar.copyWith(QStringLiteral("t3")).avatarFileId, QStringLiteral("av1"));

    EXPECT_THROW(ContactVoiceEmbedding::fromRow({{"id", "e1"}, {"contact_id", QVariant()}}), std::invalid_argument);
}

TEST(PodcastAssetRecord, FileNamesOnlyFromPlainIdsAndExtensions)
{
    // The id and the extension both become part of a path, so each is checked. Letters, digits,
    // hyphens and underscores pass in an id; slashes, backslashes, dots, spaces and an empty id do
    // not. A dot is refused in the extension too, so "tar.gz" fails.
    const struct {
        QString id;
        QString ext;
        bool safe;
    } cases[] = {
        {QStringLiteral("0b7c3f5e-8d2a-4c1b-9e6f-123456789abc"), QStringLiteral("wav"), true},
        {QStringLiteral("abc_1-2"), QStringLiteral("m4a"), true},
        {QStringLiteral("a/b"), QStringLiteral("bin"), false},
        {QStringLiteral(".."), QStringLiteral("bin"), false},
        {QStringLiteral("x"), QStringLiteral("db/../../veskpodcast.db"), false},
        {QStringLiteral("x"), QStringLiteral("tar.gz"), false},
        {QStringLiteral("x y"), QStringLiteral("wav"), false},
        {QString(), QStringLiteral("wav"), false},
        {QStringLiteral("..\\..\\x"), QStringLiteral("wav"), false},
    };
    for (const auto &c : cases) {
        const PodcastAsset asset{c.id, QStringLiteral("alice"), QStringLiteral("r1"), PodcastAssetKind::audio, c.ext};
        EXPECT_EQ(asset.hasSafeName(), c.safe) << c.id.toStdString() << " " << c.ext.toStdString();
        // hasSafeName and filename have to agree: where the first says no, the second throws and
        // gives no path.
        if (c.safe)
            EXPECT_EQ(asset.filename(), QStringLiteral("attachments/") + c.id + QLatin1Char('.') + c.ext);
        else
            EXPECT_THROW(asset.filename(), UnsafeFileName);
    }
    // The kind picks the directory: a transcript goes under transcripts/, audio under
    // attachments/.
    const PodcastAsset transcript{QStringLiteral("t1"), QStringLiteral("alice"), QStringLiteral("r1"),
                                  PodcastAssetKind::transcript, QStringLiteral("json")};
    EXPECT_EQ(transcript.filename(), QStringLiteral("transcripts/t1.json"));
}

TEST(PodcastAssetRecord, MetadataKeepsItsKeyOrderAndRoundTrips)
{
    const PodcastAsset asset{QStringLiteral("f1"), QStringLiteral("alice"), QStringLiteral("r\"1"),
                             PodcastAssetKind::units, QStringLiteral("bin")};
    // Compared as text, so the order of keys counts. A QJsonObject sorts its keys and would put
    // ext first. The quote inside the recording id must come out escaped.
    EXPECT_EQ(asset.metadata(), QStringLiteral("{\"owner\":\"alice\",\"recording\":\"r\\\"1\",\"kind\":\"units\",\"ext\":\"bin\"}"));
    // An asset without a recording writes the key with null and does not drop it.
    const PodcastAsset avatar{QStringLiteral("a1"), QStringLiteral("alice"), std::nullopt, PodcastAssetKind::avatar,
                              QStringLiteral("jpg")};
    EXPECT_EQ(avatar.metadata(), QStringLiteral("{\"owner\":\"alice\",\"recording\":null,\"kind\":\"avatar\",\"ext\":\"jpg\"}"));
    // The id and the metadata are enough to rebuild an equal asset; no path is needed in the row.
    EXPECT_EQ(PodcastAsset::fromAttachment({{"id", "f1"}, {"meta_data", asset.metadata()}}), asset);
    EXPECT_EQ(PodcastAsset::fromAttachment({{"id", "a1"}, {"meta_data", avatar.metadata()}}), avatar);
    EXPECT_EQ(asset.watched(), (PodcastAsset::Watched{QStringLiteral("f1"), QStringLiteral("attachments/f1.bin"), asset.metadata()}));
}

TEST(PodcastAssetRecord, FromAttachmentRefusesIncompleteOrUnsafeRows)
{
    // In order: no metadata, null metadata, no extension, an unknown kind, text that is not JSON,
    // and then an id and an extension that would lead out of the directory. One exception type
    // covers them all, so a caller needs a single catch.
    const QVariantMap bad[] = {
        {{"id", "f1"}},
        {{"id", "f1"}, {"meta_data", QVariant()}},
        {{"id", "f1"}, {"meta_data", "{\"owner\":\"a\",\"kind\":\"audio\"}"}},
        {{"id", "f1"}, {"meta_data", "{\"owner\":\"a\",\"kind\":\"video\",\"ext\":\"mp4\"}"}},
        {{"id", "f1"}, {"meta_data", "not json"}},
        {{"id", "../f1"}, {"meta_data", "{\"owner\":\"a\",\"kind\":\"audio\",\"ext\":\"wav\"}"}},
        {{"id", "f1"}, {"meta_data", "{\"owner\":\"a\",\"kind\":\"audio\",\"ext\":\"db/../../veskpodcast.db\"}"}},
    };
    for (const auto &row : bad)
        EXPECT_THROW(PodcastAsset::fromAttachment(row), std::invalid_argument) << row.value("meta_data").toString().toStdString();
}

TEST(PodcastAssetRecord, AudioExtensionAndIdFromTheKey)
{
    using O = std::optional<QString>;
    // A stored extension wins over the one in the key, but an empty one counts as absent, so
    // "u/abc.flac" gives flac. With neither, the answer is wav.
    EXPECT_EQ(PodcastAsset::audioExtension(O("u/abc.flac"), O("")), QStringLiteral("flac"));
    EXPECT_EQ(PodcastAsset::audioExtension(O("u/abc.flac"), O("mp3")), QStringLiteral("mp3"));
    EXPECT_EQ(PodcastAsset::audioExtension(O("u/abc"), std::nullopt), QStringLiteral("wav"));
    EXPECT_EQ(PodcastAsset::audioExtension(std::nullopt, std::nullopt), QStringLiteral("wav"));
    // The id is the last path segment without its extension; a key with no slash or dot is its own
    // id.
    EXPECT_EQ(PodcastAsset::audioId(QStringLiteral("users/u1/abc.flac")), QStringLiteral("abc"));
    EXPECT_EQ(PodcastAsset::audioId(QStringLiteral("abc")), QStringLiteral("abc"));

    // An enabled copy with no required files counted yet is still restoring, although 0 of 0 are
    // present. It stops once the counts match above zero, as with 2 of 2.
    PodcastLocalCopy copy{.recordingId = "r1", .enabled = true, .requiredCount = 0};
    EXPECT_TRUE(copy.restoring());
    copy.requiredCount = 2;
    copy.presentCount = 2;
    EXPECT_FALSE(copy.restoring());
}
