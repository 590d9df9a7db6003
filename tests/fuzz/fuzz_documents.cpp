#include "core/appexception.h"
#include "protocol/documentlist.h"

#include <QGuiApplication>
#include <QString>

#include <cstddef>
#include <cstdint>

// The documents text that the signing host passes on from the page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_documents";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Every document that asks for a visible signature logs its state change.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    Q_UNUSED(app);
    try {
        DocumentList list(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        for (DocItem* doc : list.getDocs())
            list.setSigningDoc(doc);
        list.allVisualSignaturesDone();
    } catch (const AppException&) {
    }
    return 0;
}
