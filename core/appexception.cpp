/*
 * Carries a failure as a message, its throw site, a general message and an optional cause that may
 * have a cause of its own. Causes are held as const shared pointers, so plain copies share the
 * chain, while clone rebuilds it link by link. getDetails walks the same chain to produce the text
 * for the log.
 */
#include "core/appexception.h"

#include <QObject>

AppException::AppException(QString message, QString file, unsigned long line, QString function, QString generalMessage)
    : _message(std::move(message)), _file(std::move(file)), _line(static_cast<quint32>(line)),
      _function(std::move(function)), _generalMessage(std::move(generalMessage))
{
}

// The cause is cloned because the caught exception it refers to ends with its handler, while this
// one travels on.
AppException::AppException(QString message, AppException& cause, QString file, unsigned long line, QString function,
                           QString generalMessage)
    : _message(std::move(message)), _cause(cause.clone()), _file(std::move(file)), _line(static_cast<quint32>(line)),
      _function(std::move(function)), _generalMessage(std::move(generalMessage))
{
}

AppException::AppException(const AppException& other) = default;

// Cloning the cause calls this constructor again for the next link, until a link has no cause.
AppException::AppException(const AppException& other, DeepCopy)
    : QException(other), _message(other._message), _cause(other._cause ? other._cause->clone() : nullptr),
      _file(other._file), _line(other._line), _function(other._function), _generalMessage(other._generalMessage)
{
}

AppException::~AppException() = default;

QString AppException::defaultGeneralMessage()
{
    return QObject::tr("GeneralExceptionMessage");
}

QString AppException::getMessage() const
{
    return _message;
}

AppException* AppException::getCausedBy() const
{
    // The pointer stays owned by this exception and is null when there is no cause.
    return const_cast<AppException*>(_cause.get());
}

bool AppException::generalMessageExists() const
{
    return !_generalMessage.isEmpty();
}

QString AppException::getGeneralMessage() const
{
    return _generalMessage;
}

void AppException::raise() const
{
    // Throws a copy typed AppException, so a derived class must override this to keep its own
    // type.
    throw AppException(*this);
}

AppException* AppException::clone() const
{
    return new AppException(*this, DeepCopy{});
}

const char* AppException::getClassName() const
{
    return "AppException";
}

QString AppException::getDetails(bool withLocation) const
{
    QString details = QString::fromUtf8(getClassName()) + QStringLiteral(": ")
                      + (_message.isEmpty() ? QStringLiteral("<No message available>") : _message);
    if (withLocation)
        details += QStringLiteral("\n  at %1 in %2 line %3").arg(_function, _file).arg(_line);
    // The call is virtual and recursive, so the outermost failure comes first and the root cause
    // last.
    if (_cause)
        details += QStringLiteral("\ncaused by ") + _cause->getDetails(withLocation);
    return details;
}
