/*
 * Stores both autostart values in one desktop entry file while answering like two registry keys.
 * Each value step loads the file afresh into an Entry; writing and deleting then change its lines
 * in memory and save the whole file, so nothing stays open between calls. The path becomes a
 * quoted Exec value, the approval bytes become hex text with a Hidden key derived from them.
 * Reading refuses a file that is no desktop entry, whereas writing and deleting repair it first.
 * Errors travel as errno numbers, 0 meaning success.
 */
#include "PenvoraTray/platform/autostart.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUtf8StringView>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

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
    // Must come after the quoting, so that its backslashes are doubled too: /opt/a$b is first
    // quoted as "/opt/a\$b" and stored as "/opt/a\\$b". A backslash in the path itself ends up as
    // four.
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString unescapeString(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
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

// Undoes execValue in reverse order: first the escapes of the entry format, then the quotes and
// their backslashes. A value that is not quoted as a whole is returned as it stands, arguments
// included.
QString pathOfExec(const QString& value)
{
    const QString text = unescapeString(value).trimmed();
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')) || !text.endsWith(QLatin1Char('"')))
        return text;
    QString path;
    for (int i = 1; i < text.size() - 1; ++i) {
        // The bound keeps the closing quote from being taken as an escaped character: in "a\" the
        // backslash is the last one inside the quotes and stays in the path.
        if (text[i] == QLatin1Char('\\') && i + 2 < text.size())
            ++i;
        path += text[i];
    }
    return path;
}

// A file that is no desktop entry: desktops ignore it, so nothing is read from it.
constexpr unsigned long kNotAnEntry = EBADMSG;

bool isKeyLine(const QString& line)
{
    // Allows a locale after the name, so Name[de]=Text is a key line, while a name containing a
    // space is not.
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9-]+(\\[[^\\]=]+\\])?[ \t]*="));
    return key.match(line).hasMatch();
}

bool isGroupLine(const QString& line)
{
    // Nothing may follow the bracket, not even a carriage return, so a file with Windows line ends
    // does not count as well formed.
    static const QRegularExpression group(QStringLiteral("^\\[[^\\[\\]]+\\]$"));
    return group.match(line).hasMatch();
}

bool isBlankOrComment(const QString& line)
{
    return line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'));
}

// The errno of the call that just failed, never 0.
unsigned long lastError()
{
    return errno ? static_cast<unsigned long>(errno) : EIO;
}

// 0 when the autostart folder exists or was made; else the error of the step that failed, which
// QDir::mkpath does not keep.
unsigned long makeFolder()
{
    QString path;
    for (const QString& part : QDir::cleanPath(autostartDir()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const QFileInfo step(path);
        if (step.isDir())
            continue;
        // Something other than a folder stands in the way, and mkdir could not replace it.
        if (step.exists())
            return ENOTDIR;
        // EEXIST is no failure here, as another program may have made the folder since the check
        // above.
        if (mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
            return lastError();
    }
    return 0;
}

struct Entry
{
    // The file's lines without their line ends. A fresh Entry is empty and valid, which is what
    // create saves to make a new file.
    QStringList lines;
    bool valid = true;

    unsigned long load()
    {
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly))
            return file.exists() ? EACCES : ENOENT;
        const QByteArray bytes = file.readAll();
        lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        // The final newline leaves an empty last element. As save adds a newline of its own,
        // keeping it would make the file grow by a blank line at each change.
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // Checked on the raw bytes, because the conversion above has already replaced invalid
        // sequences.
        valid = QUtf8StringView(bytes).isValidUtf8() && isWellFormed();
        return 0;
    }

    // An empty file counts as an entry still to be written.
    bool isWellFormed() const
    {
        bool inGroup = false;
        for (const QString& line : lines) {
            if (isBlankOrComment(line))
                continue;
            if (!inGroup && line != kGroup)
                return false;
            inGroup = true;
            if (!isGroupLine(line) && !isKeyLine(line))
                return false;
        }
        return true;
    }

    // Keeps what is still a line of an entry and puts it under the entry's group, so that what is
    // written is a desktop entry again.
    void repair()
    {
        QStringList main;
        QStringList others;
        // Lines ahead of any group header count as the entry's own. For example junk, Exec=a,
        // [Other], X=1 becomes [Desktop Entry], Exec=a, [Other], X=1; blank lines are dropped as
        // well.
        bool inMain = true;
        for (const QString& line : std::as_const(lines)) {
            if (isGroupLine(line)) {
                inMain = line == kGroup;
                if (!inMain)
                    others << line;
            } else if (line.startsWith(QLatin1Char('#')) || isKeyLine(line)) {
                (inMain ? main : others) << line;
            }
        }
        lines = QStringList{kGroup} + main + others;
        valid = true;
    }

    void ensureRequiredKeys()
    {
        if (lines.isEmpty() || lines.first() != kGroup)
            lines.prepend(kGroup);
        // Inserting at 1 places a key right below the header; an empty entry ends up as header,
        // Type, Name.
        if (find(QStringLiteral("Name")) < 0)
            lines.insert(1, QStringLiteral("Name=Tarnwick Penvora"));
        if (find(QStringLiteral("Type")) < 0)
            lines.insert(1, QStringLiteral("Type=Application"));
    }

    // The entry is written whole beside the old one and renamed over it, so a failed write leaves
    // the old entry as it was.
    unsigned long save()
    {
        ensureRequiredKeys();
        if (const unsigned long rc = makeFolder())
            return rc;
        QSaveFile file(entryPath());
        // Cleared before each step, so that a failure which sets no errno is reported as EIO and
        // not as some older error.
        errno = 0;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return lastError();
        const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        // Unbuffered, so that a full disk shows here and not in a flush that commit would not check.
        errno = 0;
        // A short write is a failure too. Returning without commit discards the new file and
        // leaves the old entry in place.
        if (file.write(bytes) != bytes.size())
            return lastError();
        errno = 0;
        return file.commit() ? 0 : lastError();
    }

    // Lines of the entry's own group only.
    int find(const QString& key) const
    {
        bool inMain = true;
        for (int i = 0; i < lines.size(); ++i) {
            if (isGroupLine(lines[i]))
                inMain = lines[i] == kGroup;
            else if (inMain && lines[i].startsWith(key + QLatin1Char('=')))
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
        ensureRequiredKeys();
        const QString line = key + QLatin1Char('=') + value;
        const int i = find(key);
        if (i >= 0) {
            lines[i] = line;
            return;
        }
        // A new key goes at the end of the entry's own group; after the next header it would
        // belong to that group and find would miss it.
        int end = 1;
        while (end < lines.size() && !isGroupLine(lines[end]))
            ++end;
        lines.insert(end, line);
    }

    void remove(const QString& key)
    {
        const int i = find(key);
        if (i >= 0)
            lines.removeAt(i);
    }
};

// An entry to change: a missing one is written new, one that is no desktop entry is repaired.
unsigned long readEntry(Entry& entry)
{
    const unsigned long rc = entry.load();
    // Any other failure, such as a file that may not be read, stops the change, since saving would
    // replace contents that were never loaded.
    if (rc != 0 && rc != ENOENT)
        return rc;
    if (!entry.valid)
        entry.repair();
    return 0;
}

std::vector<unsigned char> toBytes(const QByteArray& bytes)
{
    return std::vector<unsigned char>(bytes.cbegin(), bytes.cend());
}

QByteArray fromBytes(const std::vector<unsigned char>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

unsigned long valueBytes(AutostartValue value, QByteArray& bytes)
{
    Entry entry;
    QString text;
    if (const unsigned long rc = entry.load())
        return rc;
    if (!entry.valid)
        return kNotAnEntry;
    if (!entry.get(value == AutostartValue::Run ? kRunKey : kApprovalKey, text))
        return ENOENT;
    // The path carries a terminating zero byte that counts in its size: /opt/p has 6 characters
    // and gives 7 bytes.
    if (value == AutostartValue::Run) {
        bytes = pathOfExec(text).toUtf8();
        bytes.append('\0');
    } else {
        bytes = QByteArray::fromHex(text.toLatin1());
    }
    return 0;
}

}

AutostartKey::AutostartKey(AutostartValue value) : _value(value) { }

AutostartKey::~AutostartKey() = default;

// The Run key is the autostart folder; the approval key is the entry itself.
unsigned long AutostartKey::open(bool)
{
    // Success for Run says only that the folder exists; a missing value shows as ENOENT when it is
    // read. The access asked for is not tested here, so a lack of write permission appears on
    // saving.
    const QFileInfo key(_value == AutostartValue::Run ? autostartDir() : entryPath());
    const bool exists = _value == AutostartValue::Run ? key.isDir() : key.isFile();
    return exists ? 0 : ENOENT;
}

unsigned long AutostartKey::create(bool& created)
{
    // Has to be asked before makeFolder, after which the Run folder would always seem to have been
    // there.
    created = open(false) != 0;
    if (const unsigned long rc = makeFolder())
        return rc;
    // A new entry gets the keys every entry has, which saving adds.
    if (_value == AutostartValue::Approval && created)
        return Entry().save();
    return 0;
}

unsigned long AutostartKey::close()
{
    return 0;
}

unsigned long AutostartKey::valueSize(unsigned long& size)
{
    QByteArray bytes;
    if (const unsigned long rc = valueBytes(_value, bytes))
        return rc;
    size = static_cast<unsigned long>(bytes.size());
    return 0;
}

unsigned long AutostartKey::readValue(std::vector<unsigned char>& data, unsigned long size)
{
    QByteArray bytes;
    if (const unsigned long rc = valueBytes(_value, bytes))
        return rc;
    // A size beyond the value gives just the bytes there are; a smaller one cuts, which can cost a
    // path its zero byte.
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
        // The zero byte is optional on input and must not end up inside the Exec line.
        if (path.endsWith('\0'))
            path.chop(1);
        entry.set(kRunKey, execValue(QString::fromUtf8(path)));
    } else {
        // Desktops honour Hidden; the flag itself keeps the bytes as written.
        const bool disabled = !data.empty() && (data[0] & 1);
        // The lowest bit of the first byte means disabled: bytes 03 00 are stored as 0300 with
        // Hidden=true, while 02 00 or no data gives Hidden=false.
        entry.set(kApprovalKey, QString::fromLatin1(fromBytes(data).toHex()));
        entry.set(QStringLiteral("Hidden"), disabled ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return entry.save();
}

unsigned long AutostartKey::deleteValue()
{
    Entry entry;
    // Loaded directly and not through readEntry, so a missing file answers ENOENT and is not
    // created just to delete from it.
    if (const unsigned long rc = entry.load())
        return rc;
    if (!entry.valid)
        entry.repair();
    const QString key = _value == AutostartValue::Run ? kRunKey : kApprovalKey;
    // Nothing is saved in this case, so a repair made above is dropped and the file stays as it
    // was.
    if (entry.find(key) < 0)
        return ENOENT;
    entry.remove(key);
    return entry.save();
}

std::string AutostartKey::location() const
{
    return entryPath().toStdString();
}

bool keepsStartupApproval()
{
    return true;
}

std::string autostartErrorText(unsigned long code)
{
    // Caught first, because the code is borrowed from errno and the system's text for it would not
    // speak of desktop entries.
    if (code == kNotAnEntry)
        return "not a desktop entry";
    return std::strerror(static_cast<int>(code));
}

}
