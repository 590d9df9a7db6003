#pragma once

#include "core/penvoraglobal.h"
#include "protocol/docitem.h"

#include <QList>
#include <QObject>
#include <QString>

#include <vector>

// The documents of one signing session in the host's order, with the document the window shows and
// the one being signed. The number of documents is fixed once built, so the pointers it hands out stay
// valid while the list lives and is not assigned to.
class PENVORA_EXPORT DocumentList : public QObject
{
    Q_OBJECT

public:
    DocumentList();
    // From the host's documents text: anything but a JSON array gives an empty list; a document that
    // fails to read throws its exception.
    explicit DocumentList(const QString& docsJson);
    explicit DocumentList(const DocItem& doc);
    // Takes the documents and current index of other, not its signing document.
    DocumentList& operator=(const DocumentList& other);

    void setCurrentDocIndex(int index);
    int getCurrentDocIndex() const;
    DocItem* getCurrentDoc();
    QList<DocItem*> getDocs();

    DocItem* getSigningDoc() const;
    // The 1-based position of the signing document, 0 when there is none.
    int getSigningDocNumber() const;
    // Null clears it. The pointer given is kept; its position is that of the first document with its id.
    void setSigningDoc(const DocItem* doc);

    DocItem* getNextUnsignedDoc();
    bool hasVisibleSignature() const;
    bool allVisualSignaturesDone();

Q_SIGNALS:
    void currentDocIndexChanged(int index);

private:
    int _currentIndex = -1;
    // Not a QList: an implicitly shared copy would detach and move the documents under handed-out pointers.
    std::vector<DocItem> _docs;
    DocItem* _signingDoc = nullptr;
    int _signingIndex = -1;
};
