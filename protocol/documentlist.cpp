/*
 * Builds the session's documents from JSON or from a single DocItem and then tracks two
 * independent positions: the document shown and the one being signed. Both start at -1, so
 * getCurrentDoc() gives null until setCurrentDocIndex() accepts an index. Pointers from
 * getCurrentDoc(), getDocs() and getNextUnsignedDoc() point into _docs, and the signature checks
 * scan it afresh on each call.
 */
#include "protocol/documentlist.h"

#include "core/appexception.h"

#include <QJsonArray>
#include <QJsonDocument>

DocumentList::DocumentList() = default;

DocumentList::DocumentList(const QString& docsJson)
{
    const QJsonArray documents = QJsonDocument::fromJson(docsJson.toUtf8()).array();
    _docs.reserve(static_cast<size_t>(documents.size()));
    for (const QJsonValue& element : documents) {
        DocItem doc;
        doc.deserialize(element.toObject());
        _docs.push_back(std::move(doc));
    }
}

DocumentList::DocumentList(const DocItem& doc) : _docs{doc} { }

// Written by hand because the QObject base cannot be copied; the index changes here without
// currentDocIndexChanged being emitted.
DocumentList& DocumentList::operator=(const DocumentList& other)
{
    if (&other != this) {
        _currentIndex = other._currentIndex;
        _docs = other._docs;
    }
    return *this;
}

void DocumentList::setCurrentDocIndex(int index)
{
    // Bad and unchanged indexes are dropped without a signal: with three documents, 3 is ignored.
    if (index < 0 || static_cast<size_t>(index) >= _docs.size() || index == _currentIndex)
        return;
    _currentIndex = index;
    emit currentDocIndexChanged(index);
}

int DocumentList::getCurrentDocIndex() const
{
    return _currentIndex;
}

DocItem* DocumentList::getCurrentDoc()
{
    if (_currentIndex < 0 || static_cast<size_t>(_currentIndex) >= _docs.size())
        return nullptr;
    return &_docs[static_cast<size_t>(_currentIndex)];
}

QList<DocItem*> DocumentList::getDocs()
{
    QList<DocItem*> docs;
    for (DocItem& doc : _docs)
        docs.append(&doc);
    return docs;
}

DocItem* DocumentList::getSigningDoc() const
{
    return _signingDoc;
}

int DocumentList::getSigningDocNumber() const
{
    return _signingIndex + 1;
}

void DocumentList::setSigningDoc(const DocItem* doc)
{
    // Callers pass documents of this list, which are not const, and take them back changeable.
    _signingDoc = const_cast<DocItem*>(doc);
    // Reset before the search so that null gives the number 0.
    _signingIndex = -1;
    if (!doc)
        return;
    for (size_t i = 0; i < _docs.size(); ++i) {
        // Matching by id rather than address lets a copy of a listed document be found too.
        if (_docs[i].getDocId() == doc->getDocId()) {
            _signingIndex = static_cast<int>(i);
            return;
        }
    }
    throw AppException(QStringLiteral("Unable to set signing document"), PENVORA_SITE,
                       AppException::defaultGeneralMessage());
}

DocItem* DocumentList::getNextUnsignedDoc()
{
    for (DocItem& doc : _docs) {
        if (!doc.isSigned())
            return &doc;
    }
    return nullptr;
}

bool DocumentList::hasVisibleSignature() const
{
    for (const DocItem& doc : _docs) {
        if (doc.hasVisibleSignature())
            return true;
    }
    return false;
}

// An empty list counts as done.
bool DocumentList::allVisualSignaturesDone()
{
    for (DocItem& doc : _docs) {
        const VisualSignatureState state = doc.getVisualSignature()->getState();
        if (state != VisualSignatureState::approved && state != VisualSignatureState::notRequired)
            return false;
    }
    return true;
}
