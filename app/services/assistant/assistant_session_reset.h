#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace corvane {

// Clears the assistant's conversation about one recording on the server (an
// HTTP DELETE of its session).
class CORVANE_APP_EXPORT AssistantSessionReset {
public:
    explicit AssistantSessionReset(QString assistantUrl);
    ~AssistantSessionReset();

    // Runs to its end even when this object goes meanwhile: the request keeps
    // the network manager alive, and the reply is freed by the manager only.
    // A failure or an answer other than 200 is a warning.
    // `accessToken` is asked at once; `stillWanted` is checked after it
    // answers, and nothing is sent when it no longer holds.
    QCoro::Task<void> clear(std::function<QCoro::Task<QString>()> accessToken, QString recordingId,
                            std::function<bool()> stillWanted) const;

private:
    QString m_assistantUrl;
    std::shared_ptr<QNetworkAccessManager> m_network;
};

} // namespace corvane
