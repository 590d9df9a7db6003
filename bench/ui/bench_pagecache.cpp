// The page-image cache of the signing window at two sizes: pages go in past its limit (each insert
// evicts the least recently used one), every page held is read back (each read makes it the most
// recently used), and then it is cleared. The images share one small picture, so that the cache's own
// bookkeeping is timed, not the allocation of pixels. Work that grows with the pages one by one makes
// the larger cache cost about 3.3 times the smaller.
#include "bench/library/benchrun.h"
#include "protocol/pageimagecache.h"

#include <QCoreApplication>
#include <QImage>
#include <QList>
#include <QStringList>

#include <memory>

namespace {

// The keys of pages pages of seven documents; as in the window, the keys of a document share its id.
QList<PageImageKey> keysOf(int pages)
{
    QStringList docIds;
    for (int d = 0; d < 7; ++d)
        docIds << QStringLiteral("doc-%1").arg(d);
    QList<PageImageKey> keys;
    for (int i = 0; i < pages; ++i)
        keys.append(PageImageKey{docIds.at(i % 7), i});
    return keys;
}

// Inserts an image of 4 KiB for every key into a cache that holds half of them, reads the held ones
// back and clears it.
void fillReadClear(const QList<PageImageKey>& keys, const QImage& picture)
{
    const qint64 cost = PageImageCache::imageCost(&picture);
    const int pages = static_cast<int>(keys.size());
    PageImageCache cache(static_cast<int>(cost * pages / 2));
    for (const PageImageKey& key : keys) {
        auto image = std::make_unique<QImage>(picture);
        cache.insert(key, image, false);
    }
    int held = 0;
    for (const PageImageKey& key : keys)
        held += cache.object(key) ? 1 : 0;
    if (held < pages / 2 || held > pages / 2 + 1)
        benchrun::fail(QStringLiteral("the cache holds %1 of %2 pages").arg(held).arg(pages));
    cache.clear();
    if (!cache.isEmpty())
        benchrun::fail(QStringLiteral("the cache is not empty after clear"));
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        benchrun::QuietLogging logging;
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::white);
        benchrun::Comparison comparison(QStringLiteral("Page-image cache: insert past the limit, read, clear"));
        const QList<PageImageKey> many = keysOf(10000);
        const QList<PageImageKey> fewer = keysOf(3000);
        const int large =
            comparison.side(QStringLiteral("10000: 10,000 pages, half held"), [&] { fillReadClear(many, picture); });
        const int small =
            comparison.side(QStringLiteral("3000: 3,000 pages, half held"), [&] { fillReadClear(fewer, picture); });
        comparison.ratio(large, small);
        comparison.run(options);
        benchrun::print(QStringLiteral("  target: 10000 / 3000 at most 4 (each insert, read and eviction costs the "
                                       "same at every size)"));
    });
}
