#pragma once

#include "core/penvoraglobal.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <list>
#include <memory>

// A page of a session's document.
struct PENVORA_EXPORT PageImageKey
{
    QString docId;
    // Counted from 1.
    int page = 0;

    bool operator==(const PageImageKey& other) const;
    // By docId (UTF-16 code units), then page: an order of the keys; the cache itself hashes them.
    bool operator<(const PageImageKey& other) const;
};

PENVORA_EXPORT size_t qHash(const PageImageKey& key, size_t seed = 0) noexcept;

// The decoded page images of a session, weighed in KiB of pixel memory. The limit is enforced before a
// new image is stored, so the cache may exceed it by the newest image until the next insert.
class PENVORA_EXPORT PageImageCache
{
public:
    explicit PageImageCache(int maxCost);
    ~PageImageCache();
    PageImageCache(const PageImageCache&) = delete;
    PageImageCache& operator=(const PageImageCache&) = delete;

    bool isEmpty() const;
    // Leaves the eviction order alone.
    bool contains(const PageImageKey& key) const;
    // The image, owned by the cache, or null; a hit makes the key the most recently used.
    QImage* object(const PageImageKey& key);
    // Takes the image out of image only when it stores it: a key already held without replace, or a
    // null image, leaves the cache unchanged and the image with the caller.
    void insert(const PageImageKey& key, std::unique_ptr<QImage>& image, bool replace);
    void remove(const PageImageKey& key);
    void evictOldest();
    void trim();
    void clear();
    // width x height x bits per pixel / 8192, in 64 bits so that a huge image cannot wrap negative.
    static qint64 imageCost(const QImage* image);

private:
    struct Entry
    {
        PageImageKey key;
        std::unique_ptr<QImage> image;
        qint64 cost;
    };
    // The entries, least recently used first, and where each is: a hit, an insert and an eviction
    // each cost the same at every size of the cache.
    using Recency = std::list<Entry>;
    Recency _recency;
    QHash<PageImageKey, Recency::iterator> _entries;
    qint64 _totalCost = 0;
    const qint64 _maxCost;
};
