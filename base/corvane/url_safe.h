#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "corvane/base_export.h"

namespace corvane {

// Base64url without padding, as used in tokens and URLs.
CORVANE_BASE_EXPORT QByteArray base64Url(const QByteArray &data);

// Constant-time comparison of two secrets.
CORVANE_BASE_EXPORT bool secretsEqual(const QByteArray &a, const QByteArray &b);

// A random URL-safe text made of `bytes` bytes from the system's secure source.
CORVANE_BASE_EXPORT QByteArray randomToken(int bytes = 32);

// The name/value pairs of an application/x-www-form-urlencoded text: a form
// body or the encoded query of a URL (see QUrl::query(QUrl::FullyEncoded)).
// "+" stands for a space and percent escapes are UTF-8. Pairs with an empty
// name are skipped; a pair without "=" has an empty value.
CORVANE_BASE_EXPORT QList<QPair<QString, QString>> formDecode(const QByteArray &encoded);
// The first value of `name` in decoded pairs; empty when it is missing.
CORVANE_BASE_EXPORT QString formValue(const QList<QPair<QString, QString>> &pairs, const QString &name);
// Encodes pairs the same way, with "+" for a space.
CORVANE_BASE_EXPORT QByteArray formEncode(const QList<QPair<QString, QString>> &pairs);

} // namespace corvane
