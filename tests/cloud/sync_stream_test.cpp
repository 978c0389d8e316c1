/*
 * Checks the sync stream as a client sees it: one long HTTP answer of JSON lines, where data lines
 * carry row changes and checkpoint lines say how far the client has come. StreamReader opens a
 * stream and gathers its lines while the event loop runs, so a test writes rows through the upload
 * route or a control call and then waits for lines to appear. The tests cover the split by owner,
 * resuming from a position and the faults that can be switched on. Positions are counted per user,
 * which is why the expected numbers depend on the writes made earlier in the same test.
 */
#include "cloud_test_support.h"

#include "run_task.h"

#include <QJsonArray>

using namespace corvane::cloud;
using namespace corvane::cloud::testing;
using corvane::testing::waitUntil;

namespace {

// Reads the NDJSON lines of one open stream.
class StreamReader {
public:
    // Sends the request at once, but lines fill up only while the event loop runs, so a test has
    // to wait before it looks at them.
    StreamReader(QNetworkAccessManager &nam, const QUrl &url, const QByteArray &token)
    {
        QNetworkRequest req(url);
        req.setRawHeader("Authorization", "Bearer " + token);
        req.setRawHeader("Accept", "application/x-ndjson");
        m_reply.reset(nam.get(req));
        // The handler keeps a pointer to this reader and lives as long as the reply the reader
        // owns, so a reader must stay where it was built and not be moved.
        QObject::connect(m_reply.get(), &QIODevice::readyRead, [this] {
            m_buffer += m_reply->readAll();
            int nl;
            // One read may bring several lines or end in the middle of one. Complete lines are
            // taken off the front and the rest waits: after {"a":1}, a newline and {"b", one line
            // is stored and {"b" stays in the buffer.
            while ((nl = m_buffer.indexOf('\n')) >= 0) {
                lines.push_back(QJsonDocument::fromJson(m_buffer.left(nl)).object());
                m_buffer.remove(0, nl + 1);
            }
        });
    }

    // Asks for at least n lines, because more may have come in by the time the condition is looked
    // at.
    bool waitForLines(size_t n) { return waitUntil([&] { return lines.size() >= n; }); }
    bool finished() const { return m_reply->isFinished(); }
    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    QStringList types() const
    {
        QStringList out;
        for (const auto &l : lines)
            out << l.value("type").toString();
        return out;
    }
    // Ids come in order of arrival and may repeat, since a row that changes twice is sent twice.
    QStringList dataIds() const
    {
        QStringList out;
        for (const auto &l : lines)
            if (l.value("type") == QLatin1String("data"))
                out << l.value("id").toString();
        return out;
    }

    std::vector<QJsonObject> lines;

private:
    std::unique_ptr<QNetworkReply> m_reply;
    QByteArray m_buffer;
};

QJsonObject folder(const QString &id, const QString &owner)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("owner_id"), owner}, {QStringLiteral("title"), id}};
}

} // namespace

class SyncStreamTest : public CloudFixture {
protected:
    // `after` is the last position the client already has; 0 asks for the whole account.
    QUrl streamUrl(qint64 after) { return sync(QStringLiteral("/sync/stream?after=%1").arg(after)); }
    // A failed assertion here leaves this helper but not the test that called it, which then goes
    // on with the switch unset.
    void control(const QString &name, const QJsonObject &body)
    {
        ASSERT_EQ(call(m_nam, "POST", api(QStringLiteral("/_control/") + name), QJsonDocument(body).toJson()).status,
                  200);
    }
};

TEST_F(SyncStreamTest, SnapshotThenLiveChangesOfTheOwnerOnly)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    const QByteArray bob = tokenFor(QStringLiteral("bob"));
    ASSERT_EQ(upload("PUT", "folders", folder("a1", "alice"), alice).status, 200);
    ASSERT_EQ(upload("PUT", "folders", folder("b1", "bob"), bob).status, 200);

    StreamReader s(m_nam, streamUrl(0), alice);
    // Alice has one row, so her snapshot is that row and a checkpoint.
    ASSERT_TRUE(s.waitForLines(2));
    EXPECT_EQ(s.types(), QStringList({"data", "checkpoint"}));
    EXPECT_EQ(s.lines[0].value("data").toObject().value("owner_id").toString(), QStringLiteral("alice"));
    EXPECT_EQ(s.lines[1].value("checkpoint").toInteger(), 1); // bob's write is not counted in alice's checkpoints

    ASSERT_EQ(upload("PUT", "folders", folder("a2", "alice"), alice).status, 200);   // another device
    control("server-write", {{"user", "alice"}, {"table", "recordings"}, {"id", "r1"},
                             {"data", QJsonObject{{"title", "From the server"}}}});  // the server itself
    ASSERT_EQ(upload("PUT", "folders", folder("b2", "bob"), bob).status, 200);
    ASSERT_EQ(upload("DELETE", "folders", QJsonObject{{"id", "a1"}}, alice).status, 200);
    // The checkpoint follows the data it covers, so waiting for the fourth row alone could stop
    // before the last position has arrived.
    ASSERT_TRUE(waitUntil([&] { return s.dataIds().size() == 4 && s.lines.back().value("type") == "checkpoint"; }));

    // a1 comes twice, first as the row written before the stream was opened and then for its
    // deletion. Bob's b2, written in between, must not show up.
    EXPECT_EQ(s.dataIds(), QStringList({"a1", "a2", "r1", "a1"}));
    qint64 last = 0;
    // Changes may share a checkpoint, so their number is left open; what counts is that the
    // positions rise strictly.
    for (const auto &l : s.lines) {
        if (l.value("type") == QLatin1String("checkpoint")) {
            EXPECT_GT(l.value("checkpoint").toInteger(), last);
            last = l.value("checkpoint").toInteger();
        }
    }
    EXPECT_EQ(last, m_cloud->store().head(QStringLiteral("alice")));
    // The write checkpoint is what a client compares its stream position with, so both must name
    // the same number.
    EXPECT_EQ(call(m_nam, "GET", sync("/sync/write-checkpoint"), {}, alice).json().value("checkpoint").toInteger(),
              last);
}

TEST_F(SyncStreamTest, ResumesAfterACheckpointAndResetsAnUnknownPosition)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    upload("PUT", "folders", folder("a1", "alice"), alice);
    upload("PUT", "folders", folder("a2", "alice"), alice);

    // Position 1 is the write of a1, so resuming after it brings a2 and a checkpoint.
    StreamReader resumed(m_nam, streamUrl(1), alice);
    ASSERT_TRUE(resumed.waitForLines(2));
    EXPECT_EQ(resumed.dataIds(), QStringList({"a2"}));

    // Position 99 lies beyond the two writes there are. The stream answers with a reset, then
    // sends both rows again and ends at checkpoint 2.
    StreamReader ahead(m_nam, streamUrl(99), alice);
    ASSERT_TRUE(ahead.waitForLines(4));
    EXPECT_EQ(ahead.types(), QStringList({"reset", "data", "data", "checkpoint"}));
    EXPECT_EQ(ahead.lines[3].value("checkpoint").toInteger(), 2);

    StreamReader bad(m_nam, sync("/sync/stream?after=abc"), alice);
    ASSERT_TRUE(waitUntil([&] { return bad.finished(); }));
    EXPECT_EQ(bad.status(), 400);
}

TEST_F(SyncStreamTest, PauseDelayAndDropFaults)
{
    const QByteArray alice = tokenFor(QStringLiteral("alice"));
    StreamReader s(m_nam, streamUrl(0), alice);
    ASSERT_TRUE(s.waitForLines(1)); // the first checkpoint of an empty account

    control("stream", {{"action", "pause"}});
    upload("PUT", "folders", folder("a1", "alice"), alice);
    // Events are processed for a while so that a line sent in spite of the pause would have time
    // to arrive.
    corvane::testing::processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(s.lines.size(), 1u);
    control("stream", {{"action", "resume"}});
    // The third line completes the set: the first checkpoint, the row held back by the pause and
    // the checkpoint after it.
    ASSERT_TRUE(s.waitForLines(3));
    EXPECT_EQ(s.dataIds(), QStringList({"a1"}));

    // Held long enough that a loaded machine still looks before it is sent.
    control("delay-row", {{"table", "folders"}, {"id", "a2"}, {"ms", 1000}});
    upload("PUT", "folders", folder("a2", "alice"), alice);
    upload("PUT", "folders", folder("a3", "alice"), alice);
    corvane::testing::processEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(s.dataIds(), QStringList({"a1"})); // a2 and everything after it wait
    ASSERT_TRUE(waitUntil([&] { return s.dataIds().size() == 3; }));
    // The delay holds back a3 as well, though it names a2 alone, so the order of the writes is
    // kept.
    EXPECT_EQ(s.dataIds(), QStringList({"a1", "a2", "a3"}));

    control("stream", {{"action", "drop"}});
    ASSERT_TRUE(waitUntil([&] { return s.finished(); }));
}
