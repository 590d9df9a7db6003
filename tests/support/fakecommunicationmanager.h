#pragma once

#include "protocol/abstractcommunicationmanager.h"

#include <QList>
#include <QString>

#include <functional>

// A protocol manager for window tests: it records every request instead of emitting it, and reads
// each answer as the record's plain XML, without envelope, signature or session checks.
class FakeCommunicationManager : public AbstractCommunicationManager
{
    Q_OBJECT

public:
    struct Request
    {
        RequestKind kind = RequestKind::None;
        int page = -1;
        PositionInPdfUserUnits position;
        // The certificate of SignInit, the signature of SignFinish.
        QString text;
        // The current document's id when the request was made.
        QString docId;
    };

    explicit FakeCommunicationManager(DocumentList* documents);

    // When set, every request throws an AppException with this message.
    QString refusal;
    QList<Request> requests;
    // When set, runs first in every SignInit answer, on the thread of the signing task.
    std::function<void()> onSignInitAnswer;
    // When set, every answer fails with an error of another kind than AppException.
    bool answersFailUnhandled = false;

    void requestGetProvingData() override;
    GetProvingDataResponse processGetProvingData(const QString& response) override;
    void requestGetDocumentInfo() override;
    GetDocumentInfoResponse processGetDocumentInfoResponse(const QString& response) override;
    void requestGetDocumentPage(int page) override;
    GetDocumentPageResponse processGetDocumentPageResponse(const QString& response) override;
    void requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position) override;
    SetPdfSignatureAppearanceResponse processSetPdfSignatureAppearanceResponse(const QString& response) override;
    void requestSignInit(const QString& certificate) override;
    SignInitResponse processSignInitResponse(const QString& response) override;
    void requestSignFinish(const QString& signature) override;
    SignFinishResponse processSignFinishResponse(const QString& response) override;
    void finishSigning(bool successful) override;

    QList<bool> finished;

private:
    void record(RequestKind kind, int page = -1, PositionInPdfUserUnits position = {}, const QString& text = {});
    template <class Record>
    Record plainRecord(const QString& response) const;
};
