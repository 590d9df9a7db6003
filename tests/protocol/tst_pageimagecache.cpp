/*
 * Checks the cache that keeps page images under a cost limit and lets the least recently used one
 * go first. An insert that stores an image first drops old entries while the total is above the
 * limit, so the total may stand above the limit between calls. Costs are whole units of 8192 bits,
 * rounded down. The tests fill a cache with put, get images of known cost from image and tiny, and
 * read the surviving ids from held.
 */
#include "protocol/pageimagecache.h"

#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

// An image of the given cost in KiB: 256 pixels of 32 bits per KiB.
std::unique_ptr<QImage> image(int cost)
{
    // For example, image(10) is 2560 pixels wide and one high: 2560 x 32 = 81920 bits, and 81920 /
    // 8192 = 10.
    return std::make_unique<QImage>(cost * 256, 1, QImage::Format_ARGB32);
}

// An image whose pixels take under 8192 bits.
std::unique_ptr<QImage> tiny()
{
    return std::make_unique<QImage>(10, 10, QImage::Format_ARGB32);
}

PageImageKey key(const char* docId, int page = 1)
{
    return PageImageKey{QLatin1String(docId), page};
}

// A stored image is moved out of the caller's pointer, so inserts that should be refused must call
// insert directly. A failing check here is recorded but returns only from this helper, and the
// calling test goes on.
void put(PageImageCache& cache, const PageImageKey& k, std::unique_ptr<QImage> img, bool replace = false)
{
    cache.insert(k, img, replace);
    QVERIFY(!img);
}

// Asks with contains, because object would make the entry the newest and so change the order under
// test. It looks at page 1 of these four ids only and lists them alphabetically, not in order of
// use.
QString held(const PageImageCache& cache)
{
    QStringList keys;
    for (const char* id : {"a", "b", "c", "d"}) {
        if (cache.contains(key(id)))
            keys << QLatin1String(id);
    }
    return keys.join(QLatin1Char(' '));
}

// Pixels that are never touched: the memory behind them is only reserved.
struct UntouchedPixels
{
    explicit UntouchedPixels(size_t bytes) : data(static_cast<uchar*>(std::calloc(bytes, 1))) { }
    ~UntouchedPixels() { std::free(data); }
    uchar* data;
};

}

class PageImageCacheTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void evictsLeastRecentlyUsedBeforeStoring();
    void readingRenewsOnlyOnHit();
    void existingKeyWithoutReplace();
    void existingKeyWithReplace();
    void zeroLimit();
    void zeroCostImages();
    void nullImageNotStored();
    void imageCost_data();
    void imageCost();
    void hugeImageCountsTowardLimit();
    void trimClearAndRemove();
    void keysAreExact();
};

void PageImageCacheTest::evictsLeastRecentlyUsedBeforeStoring()
{
    PageImageCache cache(15);
    QVERIFY(cache.isEmpty());
    put(cache, key("a"), image(10));
    put(cache, key("b"), image(10));
    // 20 is over the limit, yet nothing goes until the next insert.
    QCOMPARE(held(cache), QStringLiteral("a b"));
    // 20 is above 15, so a goes first and leaves 10; then c is stored and the total is 20 again.
    put(cache, key("c"), image(10));
    QCOMPARE(held(cache), QStringLiteral("b c"));
    put(cache, key("d"), image(10));
    QCOMPARE(held(cache), QStringLiteral("c d"));
}

void PageImageCacheTest::readingRenewsOnlyOnHit()
{
    PageImageCache cache(15);
    auto first = image(10);
    const QImage* firstImage = first.get();
    put(cache, key("a"), std::move(first));
    put(cache, key("b"), image(10));
    QVERIFY(!cache.object(key("d")));
    QVERIFY(cache.contains(key("b")));
    QCOMPARE(cache.object(key("a")), firstImage);
    put(cache, key("c"), image(10));
    QCOMPARE(held(cache), QStringLiteral("a c"));

    // Neither a miss nor contains moves anything.
    PageImageCache plain(15);
    put(plain, key("a"), image(10));
    put(plain, key("b"), image(10));
    QVERIFY(!plain.object(key("c")));
    QVERIFY(plain.contains(key("a")));
    put(plain, key("c"), image(10));
    QCOMPARE(held(plain), QStringLiteral("b c"));
}

void PageImageCacheTest::existingKeyWithoutReplace()
{
    PageImageCache cache(15);
    put(cache, key("a"), image(10));
    put(cache, key("b"), image(10));

    auto refused = image(1);
    const QImage* refusedImage = refused.get();
    cache.insert(key("a"), refused, false);
    QCOMPARE(refused.get(), refusedImage);
    // The total is 20 at this point, so a refusal that trimmed first would have dropped a.
    // Refusing comes before any eviction and leaves the image with the caller.
    QVERIFY(cache.contains(key("a")));

    // a kept its place as the oldest, and its old image.
    put(cache, key("c"), image(10));
    QCOMPARE(held(cache), QStringLiteral("b c"));
    PageImageCache second(100);
    auto kept = image(1);
    const QImage* keptImage = kept.get();
    put(second, key("a"), std::move(kept));
    second.insert(key("a"), refused, false);
    QCOMPARE(second.object(key("a")), keptImage);
    QCOMPARE(refused.get(), refusedImage);
}

void PageImageCacheTest::existingKeyWithReplace()
{
    PageImageCache cache(15);
    put(cache, key("a"), image(10));
    put(cache, key("b"), image(10));
    auto replacement = tiny();
    const QImage* replacementImage = replacement.get();
    put(cache, key("a"), std::move(replacement), true);
    // The old cost of a is gone (10 now, within the limit), and a is the newest.
    put(cache, key("c"), image(10));
    QCOMPARE(held(cache), QStringLiteral("a b c"));
    QCOMPARE(cache.object(key("a")), replacementImage);
    // The total is 20 with b the oldest, since replacing renewed a; dropping b brings it to 10 and
    // the eviction stops.
    put(cache, key("d"), image(10));
    QCOMPARE(held(cache), QStringLiteral("a c d"));
}

void PageImageCacheTest::zeroLimit()
{
    PageImageCache cache(0);
    put(cache, key("a"), image(3));
    // Dropping a takes the total from 3 to 0. Then b is stored although its cost is over the
    // limit: an image is not refused for its size.
    put(cache, key("b"), image(4));
    QCOMPARE(held(cache), QStringLiteral("b"));
    put(cache, key("c"), tiny());
    QCOMPARE(held(cache), QStringLiteral("c"));
    put(cache, key("d"), image(1));
    QCOMPARE(held(cache), QStringLiteral("c d"));
}

void PageImageCacheTest::zeroCostImages()
{
    // The limit weighs cost and not the number of entries, so images of cost 0 pile up without any
    // eviction.
    PageImageCache cache(0);
    for (int page = 1; page <= 50; ++page)
        put(cache, key("a", page), tiny());
    for (int page = 1; page <= 50; ++page)
        QVERIFY(cache.contains(key("a", page)));
}

void PageImageCacheTest::nullImageNotStored()
{
    PageImageCache cache(10);
    std::unique_ptr<QImage> none;
    cache.insert(key("a"), none, false);
    QVERIFY(cache.isEmpty());
    QVERIFY(!cache.contains(key("a")));
}

void PageImageCacheTest::imageCost_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("format");
    QTest::addColumn<qint64>("cost");
    QTest::newRow("8192 bits") << 256 << 1 << int(QImage::Format_ARGB32) << qint64(1);
    QTest::newRow("under 8192 bits") << 255 << 1 << int(QImage::Format_ARGB32) << qint64(0);
    // 100 x 100 pixels x 24 bits are 240000 bits; divided by 8192 that is about 29.3, cut to 29.
    QTest::newRow("truncated") << 100 << 100 << int(QImage::Format_RGB888) << qint64(29);
    QTest::newRow("one bit per pixel") << 8192 << 3 << int(QImage::Format_Mono) << qint64(3);
    QTest::newRow("null image") << 0 << 0 << int(QImage::Format_ARGB32) << qint64(0);
}

void PageImageCacheTest::imageCost()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, format);
    QFETCH(qint64, cost);
    const QImage img(width, height, QImage::Format(format));
    QCOMPARE(PageImageCache::imageCost(&img), cost);
    QCOMPARE(PageImageCache::imageCost(nullptr), qint64(0));
}

void PageImageCacheTest::hugeImageCountsTowardLimit()
{
    // 8192 x 8192 at 32 bits is 2^31 bits: past the range of a 32-bit product.
    const int side = 8192;
    // QImage neither copies nor frees a buffer given to it, so pixels must outlive the image.
    // Declared first, it is destroyed after the cache.
    UntouchedPixels pixels(size_t(side) * side * 4);
    QVERIFY(pixels.data);
    auto huge = std::make_unique<QImage>(pixels.data, side, side, QImage::Format_ARGB32);
    // 2^31 / 8192 = 262144. A product that wrapped to a negative number would count as below the
    // limit of 1000, and the insert of b would not evict a.
    QCOMPARE(PageImageCache::imageCost(huge.get()), qint64(262144));

    PageImageCache cache(1000);
    put(cache, key("a"), std::move(huge));
    put(cache, key("b"), image(1));
    QCOMPARE(held(cache), QStringLiteral("b"));
}

void PageImageCacheTest::trimClearAndRemove()
{
    PageImageCache cache(15);
    cache.evictOldest();
    cache.trim();
    put(cache, key("a"), image(10));
    put(cache, key("b"), image(10));
    cache.trim();
    QCOMPARE(held(cache), QStringLiteral("b"));
    put(cache, key("c"), image(2));
    cache.remove(key("d"));
    cache.remove(key("b"));
    QCOMPARE(held(cache), QStringLiteral("c"));
    put(cache, key("a"), image(10));
    // The total is 12 here, within the limit: evictOldest drops the oldest entry, c, regardless of
    // the limit.
    cache.evictOldest();
    QCOMPARE(held(cache), QStringLiteral("a"));
    put(cache, key("b"), image(1));
    cache.clear();
    QVERIFY(cache.isEmpty());
    // Emptied, the cache has nothing left to weigh.
    put(cache, key("a"), image(15));
    // The total is exactly 15, which is not above the limit, so a stays.
    put(cache, key("b"), image(15));
    QCOMPARE(held(cache), QStringLiteral("a b"));
}

void PageImageCacheTest::keysAreExact()
{
    PageImageCache cache(100);
    put(cache, key("doc", 1), image(1));
    QVERIFY(cache.contains(key("doc", 1)));
    QVERIFY(!cache.contains(key("Doc", 1)));
    QVERIFY(!cache.contains(key("doc", 2)));
    QVERIFY(!cache.contains(key("doc ", 1)));
    QVERIFY(key("a", 9) < key("b", 1));
    // Keys sort by document id first and then by page, and ids compare by character code: B (66)
    // comes before a (97).
    QVERIFY(key("B", 9) < key("a", 1));
    QVERIFY(key("a", 1) < key("a", 2));
    QVERIFY(!(key("a", 2) < key("a", 2)));
    QVERIFY(key("a", 2) == key("a", 2));
}

QTEST_GUILESS_MAIN(PageImageCacheTest)
#include "tst_pageimagecache.moc"
