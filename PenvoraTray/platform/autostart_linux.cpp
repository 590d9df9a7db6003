#include "PenvoraTray/platform/autostart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>

namespace platform {

namespace {

const QString kRunKey = QStringLiteral("Exec");
const QString kApprovalKey = QStringLiteral("X-Tarnwick-Penvora-StartupApproved");
const QString kGroup = QStringLiteral("[Desktop Entry]");

QString autostartDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString entryPath()
{
    return autostartDir() + QStringLiteral("/tarnwick-penvora.desktop");
}

// The Exec value quotes the path, and the entry format escapes backslashes once more.
QString execValue(const QString& path)
{
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString unescapeString(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
}

QString pathOfExec(const QString& value)
{
    const QString text = unescapeString(value).trimmed();
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')) || !text.endsWith(QLatin1Char('"')))
        return text;
    QString path;
    for (int i = 1; i < text.size() - 1; ++i) {
        if (text[i] == QLatin1Char('\\') && i + 2 < text.size())
            ++i;
        path += text[i];
    }
    return path;
}

struct Entry
{
    QStringList lines;

    unsigned long load()
    {
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly))
            return file.exists() ? EACCES : ENOENT;
        lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return 0;
    }

    unsigned long save() const
    {
        if (!QDir().mkpath(autostartDir()))
            return EACCES;
        QSaveFile file(entryPath());
        if (!file.open(QIODevice::WriteOnly))
            return EACCES;
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        return file.commit() ? 0 : EIO;
    }

    int find(const QString& key) const
    {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(key + QLatin1Char('=')))
                return i;
        }
        return -1;
    }

    bool get(const QString& key, QString& value) const
    {
        const int i = find(key);
        if (i < 0)
            return false;
        value = lines[i].mid(key.size() + 1);
        return true;
    }

    void set(const QString& key, const QString& value)
    {
        if (lines.isEmpty())
            lines << kGroup << QStringLiteral("Type=Application") << QStringLiteral("Name=Tarnwick Penvora");
        const QString line = key + QLatin1Char('=') + value;
        const int i = find(key);
        if (i < 0)
            lines.append(line);
        else
            lines[i] = line;
    }

    void remove(const QString& key)
    {
        const int i = find(key);
        if (i >= 0)
            lines.removeAt(i);
    }
};

unsigned long readEntry(Entry& entry)
{
    const unsigned long rc = entry.load();
    return rc == ENOENT ? 0 : rc;
}

std::vector<unsigned char> toBytes(const QByteArray& bytes)
{
    return std::vector<unsigned char>(bytes.cbegin(), bytes.cend());
}

QByteArray fromBytes(const std::vector<unsigned char>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

bool valueBytes(AutostartValue value, QByteArray& bytes)
{
    Entry entry;
    QString text;
    if (entry.load() != 0 || !entry.get(value == AutostartValue::Run ? kRunKey : kApprovalKey, text))
        return false;
    if (value == AutostartValue::Run) {
        bytes = pathOfExec(text).toUtf8();
        bytes.append('\0');
    } else {
        bytes = QByteArray::fromHex(text.toLatin1());
    }
    return true;
}

}

AutostartKey::AutostartKey(AutostartValue value) : _value(value) { }

AutostartKey::~AutostartKey() = default;

// The Run key is the autostart folder; the approval key is the entry itself.
unsigned long AutostartKey::open(bool)
{
    const QFileInfo key(_value == AutostartValue::Run ? autostartDir() : entryPath());
    const bool exists = _value == AutostartValue::Run ? key.isDir() : key.isFile();
    return exists ? 0 : ENOENT;
}

unsigned long AutostartKey::create(bool& created)
{
    created = open(false) != 0;
    if (!QDir().mkpath(autostartDir()))
        return EACCES;
    if (_value == AutostartValue::Approval && created) {
        Entry entry;
        entry.set(QStringLiteral("Type"), QStringLiteral("Application"));
        return entry.save();
    }
    return 0;
}

unsigned long AutostartKey::close()
{
    return 0;
}

unsigned long AutostartKey::valueSize(unsigned long& size)
{
    QByteArray bytes;
    if (!valueBytes(_value, bytes))
        return ENOENT;
    size = static_cast<unsigned long>(bytes.size());
    return 0;
}

unsigned long AutostartKey::readValue(std::vector<unsigned char>& data, unsigned long size)
{
    QByteArray bytes;
    if (!valueBytes(_value, bytes))
        return ENOENT;
    data = toBytes(bytes.left(static_cast<qsizetype>(size)));
    return 0;
}

unsigned long AutostartKey::writeValue(const std::vector<unsigned char>& data)
{
    Entry entry;
    if (const unsigned long rc = readEntry(entry))
        return rc;
    if (_value == AutostartValue::Run) {
        QByteArray path = fromBytes(data);
        if (path.endsWith('\0'))
            path.chop(1);
        entry.set(kRunKey, execValue(QString::fromUtf8(path)));
    } else {
        // Desktops honour Hidden; the flag itself keeps the bytes as written.
        const bool disabled = !data.empty() && (data[0] & 1);
        entry.set(kApprovalKey, QString::fromLatin1(fromBytes(data).toHex()));
        entry.set(QStringLiteral("Hidden"), disabled ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return entry.save();
}

unsigned long AutostartKey::deleteValue()
{
    Entry entry;
    if (const unsigned long rc = entry.load())
        return rc;
    const QString key = _value == AutostartValue::Run ? kRunKey : kApprovalKey;
    if (entry.find(key) < 0)
        return ENOENT;
    entry.remove(key);
    return entry.save();
}

bool keepsStartupApproval()
{
    return true;
}

}
