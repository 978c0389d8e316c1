#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace corvane {

// Base64url without padding, as used in tokens and URLs.
QByteArray base64Url(const QByteArray &data);

// Constant-time comparison of two secrets.
bool secretsEqual(const QByteArray &a, const QByteArray &b);

// A random URL-safe text made of `bytes` bytes from the system's secure source.
QByteArray randomToken(int bytes = 32);

// The name/value pairs of an application/x-www-form-urlencoded text: a form
// body or the encoded query of a URL (see QUrl::query(QUrl::FullyEncoded)).
// "+" stands for a space and percent escapes are UTF-8. Pairs with an empty
// name are skipped; a pair without "=" has an empty value.
QList<QPair<QString, QString>> formDecode(const QByteArray &encoded);
// The first value of `name` in decoded pairs; empty when it is missing.
QString formValue(const QList<QPair<QString, QString>> &pairs, const QString &name);
// Encodes pairs the same way, with "+" for a space.
QByteArray formEncode(const QList<QPair<QString, QString>> &pairs);

} // namespace corvane
