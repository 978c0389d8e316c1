#include "app/services/connectivity_service.h"

#include <QNetworkInformation>
#include <QTcpSocket>

namespace corvane {

ConnectivitySource::~ConnectivitySource() = default;

// --- NetworkInformationSource -----------------------------------------------

std::unique_ptr<NetworkInformationSource> NetworkInformationSource::create()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return nullptr;
    return std::unique_ptr<NetworkInformationSource>(new NetworkInformationSource());
}

void NetworkInformationSource::start()
{
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return;
    const auto report = [this](QNetworkInformation::Reachability r) {
        if (r == QNetworkInformation::Reachability::Unknown)
            return;
        emit statusReported(r == QNetworkInformation::Reachability::Online);
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, report);
    report(info->reachability());
}

// --- ReachabilityProbeSource ------------------------------------------------

ReachabilityProbeSource::ReachabilityProbeSource(QString host, quint16 port, TimerFactory &timers,
                                                 std::chrono::milliseconds interval, std::chrono::milliseconds timeout)
    : m_host(std::move(host)), m_port(port), m_timers(timers), m_interval(interval), m_timeout(timeout)
{
}

ReachabilityProbeSource::~ReachabilityProbeSource()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
}

void ReachabilityProbeSource::start()
{
    m_periodic = m_timers.periodic(m_interval, [this] { probe(); });
    probe();
}

void ReachabilityProbeSource::probe()
{
    if (m_socket)
        return;
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, [this] { finish(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this] { finish(false); });
    m_deadline = m_timers.singleShot(m_timeout, [this] { finish(false); });
    socket->connectToHost(m_host, m_port);
}

void ReachabilityProbeSource::finish(bool connected)
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket.data();
    m_socket.clear();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // Called from the deadline timer's own timeout: stop it, delete it later.
    if (m_deadline) {
        m_deadline->stop();
        m_deadline.release()->deleteLater();
    }
    emit statusReported(connected);
}

// --- ConnectivityService ----------------------------------------------------

namespace {
struct ProbeTarget {
    QString host;
    quint16 port = 0;
};
ProbeTarget &defaultProbeTarget()
{
    static ProbeTarget target;
    return target;
}
} // namespace

ConnectivityService::ConnectivityService(std::unique_ptr<ConnectivitySource> source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    if (m_source) {
        connect(m_source.get(), &ConnectivitySource::statusReported, this, &ConnectivityService::handleStatus);
        m_source->start();
    }
}

ConnectivityService::~ConnectivityService() = default;

void ConnectivityService::setDefaultProbeTarget(const QString &host, quint16 port)
{
    defaultProbeTarget() = {host, port};
}

ConnectivityService &ConnectivityService::instance()
{
    static ConnectivityService *service = [] {
        std::unique_ptr<ConnectivitySource> source = NetworkInformationSource::create();
        const ProbeTarget &target = defaultProbeTarget();
        if (!source && !target.host.isEmpty())
            source = std::make_unique<ReachabilityProbeSource>(target.host, target.port, TimerFactory::system());
        // Lives for the process; never deleted, so it outlives every listener.
        return new ConnectivityService(std::move(source));
    }();
    return *service;
}

void ConnectivityService::handleStatus(bool connected)
{
    if (connected == m_isOnline)
        return;
    m_isOnline = connected;
    emit onConnectivityChange(connected);
}

} // namespace corvane
