#pragma once

#include <QByteArray>

namespace corvane {

// Base64url without padding, as used in tokens and URLs.
QByteArray base64Url(const QByteArray &data);

// Constant-time comparison of two secrets.
bool secretsEqual(const QByteArray &a, const QByteArray &b);

// A random URL-safe text made of `bytes` bytes from the system's secure source.
QByteArray randomToken(int bytes = 32);

} // namespace corvane
