#include "corvane/url_safe.h"

#include <QRandomGenerator>

namespace corvane {

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool secretsEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomToken(int bytes)
{
    if (bytes <= 0)
        return {};
    const int words = (bytes + 3) / 4;
    QByteArray raw(words * 4, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), words);
    raw.truncate(bytes);
    return base64Url(raw);
}

} // namespace corvane
