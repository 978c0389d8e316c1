/*
 * Encodes and decodes text for URLs and form bodies, and makes and compares random tokens.
 * formDecode yields the pair list that formValue searches and formEncode turns back into text.
 */
#include "corvane/url_safe.h"

#include <QRandomGenerator>
#include <QUrl>

namespace corvane {

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool secretsEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of all bytes instead of leaving at the first mismatch, so the
    // time taken does not tell where it is.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomToken(int bytes)
{
    if (bytes <= 0)
        return {};
    // Rounded up to whole 32-bit words, the unit fillRange writes: 5 bytes need 2 words, so 8
    // bytes are filled and 3 cut off.
    const int words = (bytes + 3) / 4;
    QByteArray raw(words * 4, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), words);
    raw.truncate(bytes);
    return base64Url(raw);
}

QList<QPair<QString, QString>> formDecode(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> pairs;
    for (QByteArray pair : encoded.split('&')) {
        // Done before percent decoding, so that an escaped plus (%2B) stays a plus.
        pair.replace('+', ' ');
        // Only the first "=" splits: a=b=c gives the name a and the value b=c.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        if (name.isEmpty())
            continue;
        pairs.append({QUrl::fromPercentEncoding(name), eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1))});
    }
    return pairs;
}

QString formValue(const QList<QPair<QString, QString>> &pairs, const QString &name)
{
    for (const auto &[k, v] : pairs) {
        if (k == name)
            return v;
    }
    return {};
}

QByteArray formEncode(const QList<QPair<QString, QString>> &pairs)
{
    // toPercentEncoding escapes "%" itself, so "%20" in its output can only
    // stand for a space.
    auto encode = [](const QString &text) { return QUrl::toPercentEncoding(text).replace("%20", "+"); };
    QByteArray out;
    for (const auto &[k, v] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += encode(k) + '=' + encode(v);
    }
    return out;
}

} // namespace corvane
