/*
 * Feeds a linked fuzz entry point from a plain main: eight generated requests whole, then cut
 * short and mutated. It checks no result and returns 0, so a failure shows only when the entry
 * point itself crashes or aborts.
 */
#include "tests/pkcs11/operationdocuments.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Without libFuzzer: runs the seed requests of both versions and a fixed set of their mutations
// (truncations, flipped and inserted bytes), so the sanitizer build sees the walk's failure paths.
int main()
{
    using docs::Version;
    QList<QByteArray> seeds;
    for (const Version v : {Version::V2022, Version::V2026}) {
        for (const QString& operation :
             {docs::getSlots(), docs::getCertificates(v), docs::createObject(v), docs::generateCsr(v)})
            seeds.append(docs::request(v, operation).toUtf8());
    }
    // A xorshift generator with a fixed start value, so each run makes the same mutations. The
    // state must not be zero, since shifts and XOR would keep it zero.
    quint32 state = 2463534242U;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int runs = 0;
    const auto run = [&runs](const QByteArray& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
        ++runs;
    };
    for (const QByteArray& seed : seeds) {
        run(seed);
        for (int cut = 0; cut < seed.size(); cut += 41)
            run(seed.left(cut));
        // Even rounds overwrite one byte, odd rounds insert 0 to 23 bytes taken from the seed.
        for (int i = 0; i < 300; ++i) {
            QByteArray mutated = seed;
            const int at = int(next() % quint32(mutated.size()));
            if (i % 2 == 0)
                mutated[at] = char(next() & 0xFF);
            else
                mutated.insert(at, seed.mid(int(next() % quint32(seed.size())), int(next() % 24)));
            run(mutated);
        }
    }
    std::printf("%d inputs run\n", runs);
    return 0;
}
