/*
 * Reads Penvora.conf from the current directory with a streaming XML reader and keeps its values
 * in memory. loadConfig opens the file, deserialize walks through it and hands the two sections to
 * their own readers, which consume elements up to the section's end tag. The loaded flag is set as
 * the last step, after both sections were found and no reader error is left. The value getters
 * check that flag first and throw while it is unset.
 */
#include "core/penvoraconfig.h"
#include "core/appexception.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace {

[[noreturn]] void throwConfigError(const QString& message, QString file, unsigned long line, QString function)
{
    // The reader's faults are for the person who installed the system, not translated.
    throw AppException(message, std::move(file), line, std::move(function), QString());
}

// A macro rather than a direct call, so that PENVORA_SITE is expanded where the fault is found and
// fills the file, line and function arguments.
#define CONFIG_ERROR(message) throwConfigError((message), PENVORA_SITE)

void throwOnReaderError(const QXmlStreamReader& reader)
{
    if (reader.hasError())
        CONFIG_ERROR(QStringLiteral("Xml stream error: ") + reader.errorString());
}

// Asking for "not a start element" is enough: text and comments have no name in QXmlStreamReader,
// so a token with the section's name that opens nothing is its end tag.
bool isEndOf(const QXmlStreamReader& reader, QLatin1String name)
{
    return !reader.isStartElement() && reader.name() == name;
}

}

PenvoraConfig* PenvoraConfig::_instance = nullptr;

PenvoraConfig* PenvoraConfig::instance()
{
    if (!_instance)
        _instance = new PenvoraConfig();
    return _instance;
}

PenvoraConfig::PenvoraConfig() = default;

PenvoraConfig::~PenvoraConfig() = default;

void PenvoraConfig::loadConfig()
{
    // The lookup depends on the working directory of the process: started in /opt/app it reads
    // /opt/app/./Penvora.conf.
    const QString dir = QDir::currentPath() + QStringLiteral("/") + QStringLiteral("./");
    QFile file(dir + QStringLiteral("Penvora.conf"));
    if (!file.exists())
        CONFIG_ERROR(QStringLiteral("Unable to find Penvora config in: ") + dir);
    if (!file.open(QIODevice::ReadOnly))
        CONFIG_ERROR(QStringLiteral("Unable to open Penvora config in: ") + dir);
    try {
        deserialize(file);
    } catch (...) {
        file.close();
        throw;
    }
    file.close();
}

void PenvoraConfig::deserialize(QFile& file)
{
    QXmlStreamReader reader(&file);
    bool trayFound = false;
    bool updaterFound = false;
    // The sections may come in either order. Each reader stops on its own end tag, so this loop
    // goes on with what follows it; a section that appears twice is read again and overwrites the
    // earlier values.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("PenvoraTray")) {
            readPenvoraTray(reader);
            trayFound = true;
        } else if (reader.name() == QLatin1String("PenvoraUpdater")) {
            readPenvoraUpdater(reader);
            updaterFound = true;
        }
    }
    // Tested before the found flags, so that a file that breaks off ahead of a section is reported
    // as an XML error and not as a missing section.
    throwOnReaderError(reader);
    if (!trayFound)
        CONFIG_ERROR(QStringLiteral("Missing config for PenvoraTray"));
    if (!updaterFound)
        CONFIG_ERROR(QStringLiteral("Missing config for PenvoraUpdater"));
    _loaded = true;
}

void PenvoraConfig::readPenvoraTray(QXmlStreamReader& reader)
{
    throwOnReaderError(reader);
    bool checkUserFound = false;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("CheckUser")) {
            // On a reader error the text read so far is stored too; the error ends the loop below.
            const QString text = reader.readElementText().trimmed().toLower();
            // Only the word "false", in any case and with blanks around it, switches the check
            // off; "0", "no" or an empty element leave it on.
            _checkUser = text != QLatin1String("false");
            checkUserFound = true;
        } else if (isEndOf(reader, QLatin1String("PenvoraTray"))) {
            break;
        }
    }
    throwOnReaderError(reader);
    if (!checkUserFound)
        CONFIG_ERROR(QStringLiteral("Missing element: CheckUser"));
}

void PenvoraConfig::readPenvoraUpdater(QXmlStreamReader& reader)
{
    throwOnReaderError(reader);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            // On a reader error the text read so far is stored, as a value that broke off.
            if (name == QLatin1String("Url"))
                _url = reader.readElementText().trimmed();
            else if (name == QLatin1String("Version"))
                _version = std::make_unique<Version>(reader.readElementText().trimmed());
            else if (name == QLatin1String("DownloadUrl"))
                _downloadUrl = reader.readElementText().trimmed();
        } else if (isEndOf(reader, QLatin1String("PenvoraUpdater"))) {
            break;
        }
    }
    // A reader error is reported by deserialize once these tests pass.
    if (_url.isEmpty())
        CONFIG_ERROR(QStringLiteral("Missing element: Url"));
    if (!_version)
        CONFIG_ERROR(QStringLiteral("Missing element: Version"));
    if (_downloadUrl.isEmpty())
        CONFIG_ERROR(QStringLiteral("Missing element: DownloadUrl"));
}

void PenvoraConfig::requireLoaded() const
{
    if (!_loaded)
        CONFIG_ERROR(QStringLiteral("Config wasn't loaded!"));
}

bool PenvoraConfig::checkUser() const
{
    requireLoaded();
    return _checkUser;
}

Version PenvoraConfig::version() const
{
    requireLoaded();
    // The flag implies a non-null pointer, because readPenvoraUpdater throws when no version was
    // read.
    return *_version;
}

QString PenvoraConfig::url() const
{
    requireLoaded();
    return _url;
}

QString PenvoraConfig::downloadUrl() const
{
    requireLoaded();
    return _downloadUrl;
}
