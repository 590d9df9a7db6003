/*
 * Holds the installation's settings between a load and their use; the getters return copies and
 * throw until a load has succeeded.
 */
#pragma once

#include "core/penvoraglobal.h"
#include "core/version.h"

#include <QString>

#include <memory>

class QFile;
class QXmlStreamReader;

// The installation configuration file "Penvora.conf", read again at every use.
class PENVORA_EXPORT PenvoraConfig
{
public:
    static PenvoraConfig* instance();

    // Public, so a separate object can be loaded beside the shared one of instance().
    PenvoraConfig();
    ~PenvoraConfig();

    void loadConfig();
    void deserialize(QFile& file);
    void readPenvoraTray(QXmlStreamReader& reader);
    void readPenvoraUpdater(QXmlStreamReader& reader);

    bool checkUser() const;
    Version version() const;
    QString url() const;
    QString downloadUrl() const;

    static PenvoraConfig* _instance;

private:
    PenvoraConfig(const PenvoraConfig&) = delete;
    PenvoraConfig& operator=(const PenvoraConfig&) = delete;
    void requireLoaded() const;

    bool _loaded = false;
    bool _checkUser = true;
    // Null until a Version element has been read.
    std::unique_ptr<Version> _version;
    QString _url;
    QString _downloadUrl;
};
