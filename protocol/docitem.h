#pragma once

#include "core/penvoraglobal.h"
#include "protocol/provingdata.h"
#include "protocol/visualsignature.h"

#include <QJsonObject>
#include <QList>
#include <QHash>
#include <QString>

// The kind of a document's icon; the numbers are those of the host's interface.
enum class DocType { Text = 0, Form = 1, Image = 2, Container = 3, Other = 4 };

// One label/text row of a document's details.
struct PENVORA_EXPORT AdditionalProperty
{
    QString label;
    QString text;
};

// One document of a signing session: what the host says about it, what the server adds, the page the
// window shows and the visible-signature rectangle. A plain value; strings tell null (never set) from
// empty, which the set-once rules rely on.
class PENVORA_EXPORT DocItem
{
public:
    DocItem();

    // Reads the host's object key by key; a failure leaves the keys read before it applied.
    void deserialize(const QJsonObject& json);

    QString getDocId() const;
    QString getDocName() const;
    QString getContentType() const;
    bool isViewable() const;
    QList<AdditionalProperty> getAdditionalProperties() const;
    bool isInfoLoaded() const;
    int getTotalPages() const;
    int getCurrentPage() const;
    bool isSigned() const;
    QString getSignedDocumentId() const;
    bool hasVisibleSignature() const;
    // The theme's image for the document type, such as ":/Themes/LightTheme/docTypeText".
    QString getIconPath() const;

    ProvingData* getMainProvingData();
    // Further proving data of this document's answers, by their document id.
    QHash<QString, ProvingData>* getProvingDataHash();
    VisualSignature* getVisualSignature();

    void setDocId(const QString& docId);
    void setContentType(const QString& contentType);
    void setTotalPages(int totalPages);
    // Allowed while the held proving data is incomplete.
    void setMainProvingData(const ProvingData& provingData);
    void setInfoLoaded();
    void setCurrentPage(int page);
    void setSignedDocumentId(const QString& signedDocumentId);

private:
    QString _docId;
    QString _docName;
    QString _contentType;
    DocType _docType = DocType::Other;
    bool _viewable = true;
    QList<AdditionalProperty> _additionalProperties;
    bool _infoLoaded = false;
    int _totalPages = -1;
    int _currentPage = 1;
    ProvingData _mainProvingData;
    QHash<QString, ProvingData> _provingDataHash;
    QString _signedDocumentId;
    bool _visibleSignature = false;
    VisualSignature _visualSignature;
};
