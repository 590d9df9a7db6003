#pragma once

#include <QString>

// Small builders of operation documents in either version, so a test names only what it changes.
namespace docs {

enum class Version { V2022, V2026 };

QString ns(Version version);
QString versionName(Version version);
QString nonce();
QString library(Version version);
QString token(Version version, const QString& serial = QStringLiteral("0123456789ABCDEF"),
              const QString& label = QStringLiteral("Signing token"));
QString attribute(const QString& kind, const QString& type, const QString& value);
QString getSlots();
QString getCertificates(Version version);
QString createObject(Version version);
QString generateCsr(Version version);
// Replaces the first occurrence of what in text by with; the caller's fixture must contain it.
QString replaced(const QString& text, const QString& what, const QString& with);
QString request(Version version, const QString& operation, const QString& libraryElement = QString(),
                const QString& nonceText = QString());
QString response(Version version, const QString& operation);
QString slot(Version version);

}
