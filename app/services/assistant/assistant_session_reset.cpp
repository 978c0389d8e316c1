/*
 * Deletes the server-side assistant session of one recording. clear() hands shared ownership of
 * the network manager to a free coroutine, which gets a token, asks whether the reset is still
 * wanted, sends the request and logs the outcome. After the call starts, nothing in it depends on
 * the AssistantSessionReset object.
 */
#include "app/services/assistant/assistant_session_reset.h"

#include "app/services/app_logger.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace corvane {

namespace {

// Parameters are taken by value because the coroutine frame must own them across its suspensions.
QCoro::Task<void> deleteAssistantSession(std::shared_ptr<QNetworkAccessManager> network, QString assistantUrl,
                                         std::function<QCoro::Task<QString>()> askToken, QString recordingId,
                                         std::function<bool()> stillWanted)
{
    try {
        auto askingToken = askToken();
        const QString accessToken = co_await std::move(askingToken);
        // The token may take a while to arrive, so the wish is checked just before sending.
        if (!stillWanted())
            co_return;
        QUrl url(assistantUrl);
        url.setPath(url.path() + QStringLiteral("/sessions/") + QString::fromUtf8(QUrl::toPercentEncoding(recordingId)));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        const QPointer<QNetworkReply> reply(network->deleteResource(request));
        {
            auto pending = qCoro(reply.data()).waitForFinished();
            co_await std::move(pending);
        }
        // The guarded pointer is null if the reply was destroyed during the wait.
        if (!reply)
            co_return;
        // Without an HTTP answer the attribute is empty and reads as 0, which is logged too.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status != 200)
            AppLogger::warning(QStringLiteral("Assistant session reset returned ") + QString::number(status));
    } catch (const std::exception &e) {
        // A token failure also ends here, so it does not reach the awaiting caller.
        AppLogger::warning(QStringLiteral("Failed to reset assistant session"), e);
    }
}

} // namespace

AssistantSessionReset::AssistantSessionReset(QString assistantUrl)
    : m_assistantUrl(std::move(assistantUrl)), m_network(std::make_shared<QNetworkAccessManager>())
{
}

AssistantSessionReset::~AssistantSessionReset() = default;

QCoro::Task<void> AssistantSessionReset::clear(std::function<QCoro::Task<QString>()> accessToken, QString recordingId,
                                               std::function<bool()> stillWanted) const
{
    return deleteAssistantSession(m_network, m_assistantUrl, std::move(accessToken), std::move(recordingId),
                                  std::move(stillWanted));
}

} // namespace corvane
