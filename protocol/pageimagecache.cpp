/*
 * Keeps page images in a recency list, with a hash from key to list position for lookup. insert()
 * appends at the back, object() moves a hit there, and evictions take from the front. _totalCost
 * must follow each entry added or removed.
 */
#include "protocol/pageimagecache.h"

bool PageImageKey::operator==(const PageImageKey& other) const
{
    return docId == other.docId && page == other.page;
}

bool PageImageKey::operator<(const PageImageKey& other) const
{
    const int byDocId = docId.compare(other.docId, Qt::CaseSensitive);
    return byDocId != 0 ? byDocId < 0 : page < other.page;
}

size_t qHash(const PageImageKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.docId, key.page);
}

PageImageCache::PageImageCache(int maxCost) : _maxCost(maxCost) { }

PageImageCache::~PageImageCache()
{
    clear();
}

bool PageImageCache::isEmpty() const
{
    return _entries.isEmpty();
}

bool PageImageCache::contains(const PageImageKey& key) const
{
    return _entries.contains(key);
}

QImage* PageImageCache::object(const PageImageKey& key)
{
    const auto found = _entries.constFind(key);
    if (found == _entries.constEnd())
        return nullptr;
    // splice relinks the node without copying it, so the iterators held in _entries stay valid.
    _recency.splice(_recency.end(), _recency, found.value());
    return found.value()->image.get();
}

void PageImageCache::insert(const PageImageKey& key, std::unique_ptr<QImage>& image, bool replace)
{
    if (!image)
        return;
    if (contains(key)) {
        if (!replace)
            return;
        // The old image's cost must come off before trimming, or other pages could be evicted on
        // its account.
        remove(key);
    }
    // With a limit of 5000 and images of 3125, the second insert passes and brings the total to
    // 6250; the third first evicts the oldest.
    trim();
    const qint64 cost = imageCost(image.get());
    _totalCost += cost;
    _entries.insert(key, _recency.insert(_recency.end(), Entry{key, std::move(image), cost}));
}

void PageImageCache::remove(const PageImageKey& key)
{
    const auto found = _entries.find(key);
    if (found == _entries.end())
        return;
    _totalCost -= found.value()->cost;
    _recency.erase(found.value());
    _entries.erase(found);
}

void PageImageCache::evictOldest()
{
    if (_recency.empty())
        return;
    // A copy, since remove() destroys the entry that holds the key.
    const PageImageKey oldest = _recency.front().key;
    remove(oldest);
}

void PageImageCache::trim()
{
    // An empty cache costs nothing; the test keeps a negative limit from looping.
    while (_totalCost > _maxCost && !isEmpty())
        evictOldest();
}

void PageImageCache::clear()
{
    while (!isEmpty())
        evictOldest();
}

qint64 PageImageCache::imageCost(const QImage* image)
{
    if (!image)
        return 0;
    // A 1000 x 800 image at 32 bits costs 3125; fractions are dropped, so a tiny image can cost 0.
    return qint64(image->width()) * image->height() * image->depth() / 8192;
}
