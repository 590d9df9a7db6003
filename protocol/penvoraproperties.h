#pragma once

#include "core/penvoraglobal.h"
#include "core/responsesigningcertificate.h"
#include "protocol/uitheme.h"

#include <QJsonArray>
#include <QList>
#include <QString>

class Pkcs11CertStore;

enum class ZoomMode : int { Default = 0, ZoomPage = 1, ZoomWidth = 2 };
enum class DocumentPanelMode : int { Wrapped = 0, Opened = 1, FullOpened = 2 };

// The settings of signing sessions, held in one process-wide object that also applies the theme's style
// sheets to the application. The store objects in the list are never deleted by the properties.
class PENVORA_EXPORT PenvoraProperties
{
public:
    PenvoraProperties();

    // Created on the first call, which applies the default style sheets (a QApplication must exist).
    static PenvoraProperties* instance();
    // Copies every field into the process-wide object.
    void commit();

    QList<Pkcs11CertStore*> getSigningCertificateStores() const;
    void setSigningCertificateStores(QString& definition);
    void setSigningCertificateStores(QJsonArray& definition);
    // Stores that are already usable, such as fresh copies of the current ones.
    void setSigningCertificateStores(const QList<Pkcs11CertStore*>& stores);
    bool getFilterOnlyValidCerts() const;
    void setFilterOnlyValidCerts(bool value);
    bool getFilterOnlyQualifiedCerts() const;
    void setFilterOnlyQualifiedCerts(bool value);
    // KiB.
    int getPageCacheSize() const;
    void setPageCacheSize(int value);
    int getZoomValue() const;
    void setZoomValue(int value);
    ZoomMode getZoomMode() const;
    void setZoomMode(ZoomMode value);
    int getWindowWidth() const;
    void setWindowWidth(int value);
    int getWindowHeight() const;
    void setWindowHeight(int value);
    bool getShowSuccessDialog() const;
    void setShowSuccessDialog(bool value);
    DocumentPanelMode getDocumentPanelMode() const;
    void setDocumentPanelMode(DocumentPanelMode value);
    // The field itself: its address stays the same for the life of the object, across commits.
    ResponseSigningCertificate* getResponseSigningCertificate();
    void setResponseSigningCertificate(const ResponseSigningCertificate& value);
    bool isViewOnly() const;
    void setViewOnly(bool value);
    bool isStyleSheetApplied() const;
    QString getThemePath() const;
    // "light" or "dark" in any letter case.
    void setTheme(const QString& theme);

    // The application style sheet becomes style followed by the theme's button style sheet.
    void setStylesheet(const QString& style);
    void applyDefaultStyleSheet();

private:
    friend QString UiTheme::path();
    friend void UiTheme::setPath(const QString& themePath);

    // The process-wide object, created with the defaults and without a style sheet when missing.
    static PenvoraProperties& processWide();

    static PenvoraProperties* _instance;

    QList<Pkcs11CertStore*> signingCertificateStores;
    bool filterOnlyValidCerts;
    bool filterOnlyQualifiedCerts;
    int pageCacheSize;
    int zoomValue;
    ZoomMode zoomMode;
    int windowWidth;
    int windowHeight;
    bool showSuccessDialog;
    DocumentPanelMode documentPanelMode;
    ResponseSigningCertificate responseSigningCertificate;
    bool viewOnly;
    bool styleSheetApplied;
    QString themePath;
};
