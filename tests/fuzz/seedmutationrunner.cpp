#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Without libFuzzer: each seed of the folder PENVORA_FUZZ_SEEDS, every prefix of it, and the seed with
// every byte in turn replaced by one of the characters that change XML or JSON structure.
int main()
{
    const QByteArray structural("<>/&;\"'[]{}:,\x00", 14);
    const QDir folder(QStringLiteral(PENVORA_FUZZ_SEEDS));
    int runs = 0;
    const auto run = [&runs](const QByteArray& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
        ++runs;
    };
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        const QByteArray seed = file.readAll();
        for (int length = 0; length <= seed.size(); ++length)
            run(seed.left(length));
        for (int at = 0; at < seed.size(); ++at) {
            for (const char c : structural) {
                QByteArray mutated = seed;
                mutated[at] = c;
                run(mutated);
            }
        }
    }
    std::printf("%d inputs run\n", runs);
    return runs > 0 ? 0 : 1;
}
