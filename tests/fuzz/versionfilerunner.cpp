/*
 * Calls the fuzz entry point in this process on inputs derived from three built-in seeds, the same
 * ones in the same order on each run. The entry point's result is ignored, so a failure shows as a
 * crash or abort, not as an exit code chosen here.
 */
#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Without libFuzzer: every prefix of each seed, and each seed with every byte in turn replaced by one
// of the characters that change the XML structure.
int main()
{
    const QList<QByteArray> seeds{
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Penvora><url>https://www.example.com/p</url>"
        "<version>2.6.2</version><notice><en><![CDATA[<b>New</b>]]></en><sk>Nov&#225;</sk></notice></Penvora>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><x><Penvora><a><url> u </url></a></Penvora><version>9</version></x>",
        "<Penvora><notice><en>one</en><en/><EN>x</EN></notice><version>1..-3.99999999999</version><url>u<b/></url></Penvora>",
    };
    // The explicit length 9 keeps the trailing NUL, which a plain C string would drop.
    const QByteArray structural("<>/&;]\"'\x00", 9);
    int runs = 0;
    const auto run = [&runs](const QByteArray& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
        ++runs;
    };
    for (const QByteArray& seed : seeds) {
        // The bound includes size, so both the empty input and the whole seed are run.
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
    return 0;
}
