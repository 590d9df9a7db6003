#pragma once

#include "core/penvoraglobal.h"

#include <QException>
#include <QString>

#include <memory>

// The throw site of an exception: file, line and the signature of the throwing function, in the
// order every constructor takes them.
#define PENVORA_SITE QStringLiteral(__FILE__), static_cast<unsigned long>(__LINE__), QString::fromUtf8(Q_FUNC_INFO)

class PENVORA_EXPORT AppException : public QException
{
public:
    AppException(QString message, QString file, unsigned long line, QString function, QString generalMessage);
    AppException(QString message, AppException& cause, QString file, unsigned long line, QString function,
                 QString generalMessage);
    AppException(const AppException& other);
    ~AppException() override;

    // The translation of "GeneralExceptionMessage", the general message of technical failures.
    static QString defaultGeneralMessage();

    QString getMessage() const;
    AppException* getCausedBy() const;
    bool generalMessageExists() const;
    QString getGeneralMessage() const;

    void raise() const override;
    AppException* clone() const override;
    virtual const char* getClassName() const;
    virtual QString getDetails(bool withLocation) const;

protected:
    // Used by clone: a deep copy of the whole cause chain instead of a shared cause.
    struct DeepCopy
    { };
    AppException(const AppException& other, DeepCopy);

private:
    AppException& operator=(const AppException&) = delete;

    const QString _message;
    const std::shared_ptr<const AppException> _cause;
    const QString _file;
    const quint32 _line;
    const QString _function;
    const QString _generalMessage;
};
