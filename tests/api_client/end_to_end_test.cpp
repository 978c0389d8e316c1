// Sign-in, upload and download together, on loopback against the doubles.
#include "app/models/local_tables.h"
#include "app/services/api/api_client.h"
#include "app/services/api/django_connector.h"
#include "app/services/api/sync_client_connector.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "cloud/cloud_server.h"
#include "platform/sync/sync_database.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::testing::runTask;

namespace {

class QuietReporting final : public ApiReporting {
public:
    void appLoggerError(const QString &, const QString &) override {}
    void log(Level, const QString &, const QString &, const QString & = {}) override {}
    void crashReport(const QString &message, const QString &) override { crashes << message; }
    QStringList crashes;
};

// One installation of the application: its sign-in client and its database.
struct Device {
    platform::ChannelRegistry registry; // the device's own platform services
    std::shared_ptr<auth::VeskAuthClient> auth;
    std::unique_ptr<sync::SyncDatabase> db;
    auth::VeskAuthCredentials credentials;
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud::CloudSettings s;
        s.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.clientId = QStringLiteral("desktop");
        m_cloud = std::make_unique<cloud::CloudServer>(s);
        ASSERT_TRUE(m_cloud->start());
    }

    void TearDown() override
    {
        // Let the streams finish applying what is already on its way before
        // closing: closing in the middle of an apply is not what is tested here.
        corvane::testing::processEventsFor(std::chrono::milliseconds(200));
        for (auto &d : m_devices)
            runTask(d->db->close());
    }

    // Signs in as the given user through the identity double and opens the
    // device's database with the sync stream.
    Device &device(const QString &user)
    {
        m_cloud->settings().user = {user, user + QStringLiteral("@example.com"), user};
        auto d = std::make_unique<Device>();
        const int n = static_cast<int>(m_devices.size());
        host::LoginClientOptions o;
        o.storagePath = m_dir.filePath(QStringLiteral("device%1/credentials.json").arg(n));
        o.openBrowser = [this](const QUrl &url) {
            QNetworkRequest req(url);
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_browser.get(req);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        };
        const QUrl id = m_cloud->identityUrl();
        host::LoginPlugin::registerWith(d->registry, o);
        d->auth = auth::createVeskAuthClient(id.host() + ':' + QString::number(id.port()), QStringLiteral("desktop"),
                                             &d->registry);
        d->credentials = runTask(d->auth->login(m_cloud->settings().audience, {}, {}, {}, {}));
        EXPECT_EQ(d->credentials.user.subject, user);

        d->db = std::make_unique<sync::SyncDatabase>(m_dir.filePath(QStringLiteral("device%1/local.db").arg(n)),
                                                     localTables(), Clock::system(), TimerFactory::system(),
                                                     std::make_shared<sync::HttpSyncTransport>());
        runTask(d->db->initialize());
        auto api = std::make_shared<ApiClient>(m_cloud->apiUrl(), d->auth, m_reporting);
        auto connector = createDjangoConnector(api, d->auth, {m_cloud->syncUrl(), [user] { return user; }, nullptr,
                                                              &m_reporting});
        runTask(d->db->connect(toSyncBackendConnector(std::move(connector))));
        m_devices.push_back(std::move(d));
        return *m_devices.back();
    }

    // Polls the database until the query returns a row or time runs out.
    static std::optional<sync::Row> waitForRow(sync::SyncDatabase &db, const QString &sql, const QVariantList &params)
    {
        std::optional<sync::Row> row;
        corvane::testing::processEventsUntil([&] { return (row = runTask(db.getOptional(sql, params))).has_value(); },
                                             std::chrono::seconds(10));
        return row;
    }

    QTemporaryDir m_dir = corvane::testing::makeTempDir();
    std::unique_ptr<cloud::CloudServer> m_cloud;
    QNetworkAccessManager m_browser;
    QuietReporting m_reporting;
    std::vector<std::unique_ptr<Device>> m_devices;
};

} // namespace

TEST_F(EndToEndTest, RowWrittenOnOneDeviceReachesTheSameUsersOtherDeviceOnly)
{
    Device &laptop = device(QStringLiteral("alice"));
    Device &desktop = device(QStringLiteral("alice"));
    Device &other = device(QStringLiteral("bob"));

    runTask(laptop.db->execute(QStringLiteral("INSERT INTO folders (id, owner_id, title) VALUES (?, ?, ?)"),
                               {QStringLiteral("f1"), QStringLiteral("alice"), QStringLiteral("Interviews")}));

    const auto arrived = waitForRow(*desktop.db, QStringLiteral("SELECT title, owner_id FROM folders WHERE id = ?"),
                                    {QStringLiteral("f1")});
    ASSERT_TRUE(arrived) << "the row never reached the second device";
    EXPECT_EQ(arrived->value("title").toString(), QStringLiteral("Interviews"));
    const auto onServer = m_cloud->store().row(QStringLiteral("folders"), QStringLiteral("f1"));
    ASSERT_TRUE(onServer) << "the upload never reached the REST double";
    EXPECT_EQ(onServer->ownerId, QStringLiteral("alice"));

    // Bob's stream carries a later change of his own; once it is there, every
    // earlier change has passed his stream, and Alice's row is not among them.
    ASSERT_EQ(m_cloud->store().put(QStringLiteral("bob"), QStringLiteral("folders"), QStringLiteral("b1"),
                                   QJsonObject{{"owner_id", "bob"}, {"title", "Bob's"}}),
              cloud::WriteStatus::Ok);
    ASSERT_TRUE(waitForRow(*other.db, QStringLiteral("SELECT id FROM folders WHERE id = ?"), {QStringLiteral("b1")}));
    EXPECT_EQ(runTask(other.db->getAll(QStringLiteral("SELECT id FROM folders"))).size(), 1);
    EXPECT_TRUE(m_reporting.crashes.isEmpty());
}

TEST_F(EndToEndTest, ForeignAndPathLikeRowsInTheStreamStayInertText)
{
    Device &d = device(QStringLiteral("alice"));
    const QString id = QStringLiteral("../../escaped");
    // Rows a sound server never sends: another owner's, and path characters
    // in the id and the extension.
    m_cloud->store().injectChange(QStringLiteral("alice"), QStringLiteral("PUT"), QStringLiteral("folders"),
                                  QStringLiteral("m1"), QJsonObject{{"owner_id", "mallory"}, {"title", "Not yours"}});
    m_cloud->store().injectChange(QStringLiteral("alice"), QStringLiteral("PUT"), QStringLiteral("vesks"), id,
                                  QJsonObject{{"owner_id", "alice"}, {"audio_ext", "/../../../tmp/corvane-e2e"},
                                              {"audio_key", "..\\..\\x"}});
    const auto row = waitForRow(*d.db, QStringLiteral("SELECT audio_ext FROM vesks WHERE id = ?"), {id});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("audio_ext").toString(), QStringLiteral("/../../../tmp/corvane-e2e"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/corvane-e2e")));
    EXPECT_FALSE(QFileInfo::exists(QDir(m_dir.path()).filePath(QStringLiteral("../escaped"))));
    // The foreign row is at most data: the user's own rows never include it.
    EXPECT_TRUE(runTask(d.db->getAll(QStringLiteral("SELECT id FROM folders WHERE owner_id = ?"),
                                     {QStringLiteral("alice")}))
                    .isEmpty());
    // Nothing new appeared beside the database files.
    const QStringList files = QDir(m_dir.filePath(QStringLiteral("device0"))).entryList(QDir::Files);
    for (const QString &f : files)
        EXPECT_TRUE(f.startsWith(QStringLiteral("local.db")) || f.startsWith(QStringLiteral("credentials")))
            << f.toStdString();
}
