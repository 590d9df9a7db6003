#include "updater/httpresponse.h"

#include <QCoreApplication>
#include <QVariant>

#include <cstddef>
#include <cstdint>

// The version file comes from the network before its signature has been checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_versionfile";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        // The reader warns on most inputs; thousands of lines would only hide a sanitizer report.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        auto* instance = new QCoreApplication(argc, argv);
        instance->setProperty("lang", QStringLiteral("en"));
        return instance;
    }();
    Q_UNUSED(app);
    HttpResponse response;
    response.deserializeXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
