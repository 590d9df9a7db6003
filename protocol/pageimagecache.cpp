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

PageImageCache::PageImageCache(int maxCost) : _maxCost(maxCost) { }

PageImageCache::~PageImageCache()
{
    clear();
}

bool PageImageCache::isEmpty() const
{
    return _entries.empty();
}

bool PageImageCache::contains(const PageImageKey& key) const
{
    return _entries.find(key) != _entries.end();
}

QImage* PageImageCache::object(const PageImageKey& key)
{
    const auto entry = _entries.find(key);
    if (entry == _entries.end())
        return nullptr;
    _recency.removeOne(key);
    _recency.append(key);
    return entry->second.get();
}

void PageImageCache::insert(const PageImageKey& key, std::unique_ptr<QImage>& image, bool replace)
{
    if (!image)
        return;
    if (contains(key)) {
        if (!replace)
            return;
        remove(key);
    }
    trim();
    _totalCost += imageCost(image.get());
    _entries[key] = std::move(image);
    _recency.append(key);
}

void PageImageCache::remove(const PageImageKey& key)
{
    const auto entry = _entries.find(key);
    if (entry == _entries.end())
        return;
    _totalCost -= imageCost(entry->second.get());
    _entries.erase(entry);
    _recency.removeAll(key);
}

void PageImageCache::evictOldest()
{
    if (_recency.isEmpty())
        return;
    const PageImageKey oldest = _recency.first();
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
    return qint64(image->width()) * image->height() * image->depth() / 8192;
}
