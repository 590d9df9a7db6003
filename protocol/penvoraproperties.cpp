/*
 * Holds the session settings and turns the chosen theme into the application's style sheet. A
 * separate object can be filled and then copied by commit() into the process-wide one, which
 * processWide() creates on demand and instance() also styles. Most setters just store their value,
 * but store definitions are resolved through CertStoreFactory and a theme name is mapped to a
 * resource prefix. setTheme() restyles nothing: setStylesheet() or applyDefaultStyleSheet() must
 * follow for the new theme to show.
 */
#include "protocol/penvoraproperties.h"

#include "core/appexception.h"
#include "core/certstorefactory.h"
#include "core/pkcs11certstore.h"

#include <QApplication>
#include <QDebug>
#include <QFile>

PenvoraProperties* PenvoraProperties::_instance = nullptr;

namespace {

// Used as prefixes: the style sheets are found by appending Style or Buttons with no slash, which
// gives :/Themes/LightThemeStyle.
const QString lightTheme = QStringLiteral(":/Themes/LightTheme");
const QString darkTheme = QStringLiteral(":/Themes/DarkTheme");

// The whole resource as UTF-8 text; empty when it cannot be opened.
QString readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    return text;
}

// Passes a non-empty list through. It throws before the caller's assignment, so a definition
// without usable stores leaves the earlier list in place.
QList<Pkcs11CertStore*> requireUsable(QList<Pkcs11CertStore*> stores)
{
    if (stores.isEmpty())
        throw AppException(QObject::tr("NotFoundAnyUsableCertificateStore"), PENVORA_SITE, QString());
    return stores;
}

}

// No style sheet is loaded here; that is left to instance() or an explicit call.
PenvoraProperties::PenvoraProperties()
    : filterOnlyValidCerts(false), filterOnlyQualifiedCerts(false), pageCacheSize(33554432), zoomValue(100),
      zoomMode(ZoomMode::Default), windowWidth(800), windowHeight(530), showSuccessDialog(true),
      documentPanelMode(DocumentPanelMode::Opened), viewOnly(false), styleSheetApplied(false), themePath(lightTheme)
{
}

PenvoraProperties* PenvoraProperties::instance()
{
    // Only a missing object is styled: if commit() created it earlier, it is returned as it is and
    // the style sheets are left to an explicit call.
    if (!_instance) {
        processWide();
        _instance->applyDefaultStyleSheet();
    }
    return _instance;
}

PenvoraProperties& PenvoraProperties::processWide()
{
    if (!_instance)
        _instance = new PenvoraProperties();
    return *_instance;
}

// A setting added to the class must be added here too, or commits will silently drop it. The theme
// path is copied, but no style sheet is applied.
void PenvoraProperties::commit()
{
    PenvoraProperties& target = processWide();
    if (&target == this)
        return;
    // Field by field: the response-signing certificate keeps its address for the protocol managers.
    target.signingCertificateStores = signingCertificateStores;
    target.filterOnlyValidCerts = filterOnlyValidCerts;
    target.filterOnlyQualifiedCerts = filterOnlyQualifiedCerts;
    target.pageCacheSize = pageCacheSize;
    target.zoomValue = zoomValue;
    target.zoomMode = zoomMode;
    target.windowWidth = windowWidth;
    target.windowHeight = windowHeight;
    target.showSuccessDialog = showSuccessDialog;
    target.documentPanelMode = documentPanelMode;
    target.responseSigningCertificate = responseSigningCertificate;
    target.viewOnly = viewOnly;
    target.styleSheetApplied = styleSheetApplied;
    target.themePath = themePath;
}

// The list is a copy, but the stores behind its pointers are shared.
QList<Pkcs11CertStore*> PenvoraProperties::getSigningCertificateStores() const
{
    return signingCertificateStores;
}

void PenvoraProperties::setSigningCertificateStores(QString& definition)
{
    qInfo().noquote() << QStringLiteral("Starting function %1 ").arg(QStringLiteral("setSigningCertificateStores"));
    signingCertificateStores = requireUsable(CertStoreFactory::getUsableStores(definition));
}

void PenvoraProperties::setSigningCertificateStores(QJsonArray& definition)
{
    signingCertificateStores = requireUsable(CertStoreFactory::getUsableStores(definition));
}

// Unlike the two definition forms, this one takes an empty list without throwing.
void PenvoraProperties::setSigningCertificateStores(const QList<Pkcs11CertStore*>& stores)
{
    signingCertificateStores = stores;
}

bool PenvoraProperties::getFilterOnlyValidCerts() const
{
    return filterOnlyValidCerts;
}

void PenvoraProperties::setFilterOnlyValidCerts(bool value)
{
    filterOnlyValidCerts = value;
}

bool PenvoraProperties::getFilterOnlyQualifiedCerts() const
{
    return filterOnlyQualifiedCerts;
}

void PenvoraProperties::setFilterOnlyQualifiedCerts(bool value)
{
    filterOnlyQualifiedCerts = value;
}

int PenvoraProperties::getPageCacheSize() const
{
    return pageCacheSize;
}

// Only the number is kept; a PageImageCache already built has its own fixed limit.
void PenvoraProperties::setPageCacheSize(int value)
{
    pageCacheSize = value;
}

int PenvoraProperties::getZoomValue() const
{
    return zoomValue;
}

void PenvoraProperties::setZoomValue(int value)
{
    zoomValue = value;
}

ZoomMode PenvoraProperties::getZoomMode() const
{
    return zoomMode;
}

// Leaves zoomValue alone; mode and value are stored separately.
void PenvoraProperties::setZoomMode(ZoomMode value)
{
    zoomMode = value;
}

int PenvoraProperties::getWindowWidth() const
{
    return windowWidth;
}

// Recorded only; no window is resized from here.
void PenvoraProperties::setWindowWidth(int value)
{
    windowWidth = value;
}

int PenvoraProperties::getWindowHeight() const
{
    return windowHeight;
}

void PenvoraProperties::setWindowHeight(int value)
{
    windowHeight = value;
}

bool PenvoraProperties::getShowSuccessDialog() const
{
    return showSuccessDialog;
}

void PenvoraProperties::setShowSuccessDialog(bool value)
{
    showSuccessDialog = value;
}

DocumentPanelMode PenvoraProperties::getDocumentPanelMode() const
{
    return documentPanelMode;
}

void PenvoraProperties::setDocumentPanelMode(DocumentPanelMode value)
{
    documentPanelMode = value;
}

ResponseSigningCertificate* PenvoraProperties::getResponseSigningCertificate()
{
    return &responseSigningCertificate;
}

// Assigned in place, so holders of the pointer from getResponseSigningCertificate() see the new
// certificate.
void PenvoraProperties::setResponseSigningCertificate(const ResponseSigningCertificate& value)
{
    responseSigningCertificate = value;
}

bool PenvoraProperties::isViewOnly() const
{
    return viewOnly;
}

void PenvoraProperties::setViewOnly(bool value)
{
    viewOnly = value;
}

// False until setStylesheet() runs on this object or commit() copies true into it.
bool PenvoraProperties::isStyleSheetApplied() const
{
    return styleSheetApplied;
}

QString PenvoraProperties::getThemePath() const
{
    return themePath;
}

// "Dark" and "DARK" both select the dark prefix; an unknown name throws and leaves the current
// one.
void PenvoraProperties::setTheme(const QString& theme)
{
    const QString name = theme.toLower();
    if (name == QLatin1String("light"))
        themePath = lightTheme;
    else if (name == QLatin1String("dark"))
        themePath = darkTheme;
    else
        throw AppException(QStringLiteral("Unknown Penvora theme: ") + theme, PENVORA_SITE,
                           AppException::defaultGeneralMessage());
}

// The button style sheet and the QApplication are both checked before anything is set, so a
// failure leaves the application's style sheet as it was.
void PenvoraProperties::setStylesheet(const QString& style)
{
    styleSheetApplied = true;
    const QString buttons = readResource(themePath + QStringLiteral("Buttons"));
    // readResource() gives the same empty text for a missing, unreadable or empty resource, so all
    // three end here.
    if (buttons.isEmpty())
        throw AppException(QStringLiteral("Unable to load default style sheet for buttons"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    // Also null when the running application is only a QCoreApplication or QGuiApplication.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        throw AppException(QStringLiteral("Unable to set the style sheet without a QApplication"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    // The buttons come last because, among equally specific rules, the later one wins in Qt style
    // sheets.
    application->setStyleSheet(style + buttons);
}

void PenvoraProperties::applyDefaultStyleSheet()
{
    const QString path = themePath + QStringLiteral("Style");
    // Tested apart from the read so that a missing resource gets its own message.
    if (!QFile::exists(path))
        throw AppException(QStringLiteral("Stylesheet file is missing!"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    const QString style = readResource(path);
    if (style.isEmpty())
        throw AppException(QStringLiteral("Unable to load default style sheet"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    setStylesheet(style);
}
