#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

QByteArray frame(const QByteArray& body)
{
    uchar header[4];
    qToLittleEndian<qint32>(qint32(body.size()), header);
    return QByteArray(reinterpret_cast<const char*>(header), 4) + body;
}

}

// Without libFuzzer: every prefix of each seed stream, and each seed with every byte in turn set to a
// few edge values, so that headers turn negative, huge or empty and bodies lose their JSON.
int main()
{
    const QByteArray check = R"({"method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","args":[],"id":"1"})";
    const QList<QByteArray> seeds{
        frame(check),
        frame(check) + frame(QByteArray()) + frame(R"({"error":null,"method":"Penvora.1.2.3.x.QES.GetVersion"})"),
        frame("not json") + frame(R"({"method":"P.1.0.qt.QES.X","id":7})") + QByteArray("\xff\xff\xff\xff", 4),
    };
    int runs = 0;
    const auto run = [&runs](const QByteArray& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        ++runs;
    };
    for (const QByteArray& seed : seeds) {
        for (int length = 0; length <= seed.size(); ++length)
            run(seed.left(length));
        for (int at = 0; at < seed.size(); ++at) {
            for (const char value : {'\0', '\x7f', '\x80', '\xff', '"'}) {
                QByteArray mutated = seed;
                mutated[at] = value;
                run(mutated);
            }
        }
    }
    std::printf("%d inputs run\n", runs);
    return 0;
}
