/*
 * Delivers each event inside a try block, so that an exception from an event handler ends in the
 * log and does not pass through Qt's event loop. The order of the catch blocks matters, as the
 * first match wins: QUnhandledException derives from std::exception and has to come before it.
 */
#include "PenvoraTray/qtrayapp.h"
#include "core/platform/exceptiontype.h"
#include "core/appexception.h"

#include <QDebug>
#include <QUnhandledException>

#include <exception>

QTrayApp::QTrayApp(int& argc, char** argv) : QApplication(argc, argv) { }

// An escaped exception is reported as an unhandled event; the tray goes on.
bool QTrayApp::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("Caught AppException - ") + e.getDetails(true);
    } catch (const QUnhandledException& e) {
        qWarning().noquote() << QStringLiteral("Caught QUnhandledException - ") + QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Caught std::exception - ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        qWarning() << "Caught unknown exception";
        // The exception is current only inside this block, so its type must be asked for here.
        const QString type = platform::currentExceptionTypeName();
        qWarning().noquote() << QStringLiteral("Unknown exception type: ")
                                    + (type.isEmpty() ? QStringLiteral("null") : type);
    }
    return false;
}
