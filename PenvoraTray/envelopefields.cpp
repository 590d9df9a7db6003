#include "PenvoraTray/envelopefields.h"

#include <QByteArray>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// As Qt's reader: deeper documents are refused.
constexpr int kNestingLimit = 1024;

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Walks the text once with the grammar of Qt's JSON reader (its lenient escapes and numbers, its
// nesting limit, duplicate keys where the last one counts), keeping only the two top-level strings.
class Scanner
{
public:
    explicit Scanner(QStringView text) : text(text) { }

    bool document(EnvelopeFields& fields)
    {
        if (!text.isEmpty() && text.front() == u'\xFEFF')
            ++pos;
        if (!eatSpace())
            return false;
        const char16_t first = text[pos++].unicode();
        bool valid = false;
        if (first == u'{')
            valid = object(&fields);
        else if (first == u'[')
            valid = array();
        if (!valid)
            return false;
        eatSpace();
        return pos == text.size();
    }

private:
    bool atEnd() const { return pos >= text.size(); }

    bool eatSpace()
    {
        while (!atEnd() && isSpace(text[pos].unicode()))
            ++pos;
        return !atEnd();
    }

    bool take(char16_t wanted)
    {
        if (!eatSpace() || text[pos] != wanted)
            return false;
        ++pos;
        return true;
    }

    // After the opening brace. Only the document's own object passes fields.
    bool object(EnvelopeFields* fields)
    {
        return sequence(u'}', [&] { return member(fields); });
    }

    // After the opening bracket.
    bool array()
    {
        return sequence(u']', [&] { return eatSpace() && value(); });
    }

    // The items of an object or array up to its closing character, separated by commas.
    template <typename Item>
    bool sequence(char16_t close, Item&& item)
    {
        if (++depth > kNestingLimit || !eatSpace())
            return false;
        if (text[pos] == close) {
            ++pos;
            --depth;
            return true;
        }
        for (;;) {
            if (!item() || !eatSpace())
                return false;
            const char16_t next = text[pos++].unicode();
            if (next == close)
                break;
            if (next != u',')
                return false;
        }
        --depth;
        return true;
    }

    bool member(EnvelopeFields* fields)
    {
        if (!take(u'"'))
            return false;
        QString key;
        if (!string(fields ? &key : nullptr) || !take(u':') || !eatSpace())
            return false;
        QString* target = nullptr;
        if (fields && key == QLatin1String("method"))
            target = &fields->method;
        else if (fields && key == QLatin1String("id"))
            target = &fields->id;
        if (!target)
            return value();
        // A later value of the same key replaces it, a value that is no string clears it.
        target->clear();
        if (text[pos] != u'"')
            return value();
        ++pos;
        if (!string(target))
            return false;
        // Qt keeps a string without escapes as UTF-8 and reads it back as a text, which drops a byte
        // order mark at its start.
        if (!escaped && target->startsWith(QChar(0xFEFF)))
            target->remove(0, 1);
        return true;
    }

    // At the first character of a value, which is there.
    bool value()
    {
        switch (text[pos++].unicode()) {
        case u'"':
            return string(nullptr);
        case u'{':
            return object(nullptr);
        case u'[':
            return array();
        case u'n':
            return literal(u"ull");
        case u't':
            return literal(u"rue");
        case u'f':
            return literal(u"alse");
        case u',':
        case u'}':
        case u']':
            return false;
        default:
            --pos;
            return number();
        }
    }

    bool literal(QStringView rest)
    {
        if (text.size() - pos < rest.size() || text.mid(pos, rest.size()) != rest)
            return false;
        pos += rest.size();
        return true;
    }

    // Qt reads the longest run that looks like a number, then lets its own conversion judge it.
    bool number()
    {
        const qsizetype start = pos;
        bool isInt = true;
        bool plainInteger = true;
        if (!atEnd() && text[pos] == u'-')
            ++pos;
        if (!atEnd() && text[pos] == u'0') {
            ++pos;
        } else {
            while (!atEnd() && isDigit(text[pos].unicode()))
                ++pos;
        }
        if (!atEnd() && text[pos] == u'.') {
            plainInteger = false;
            ++pos;
            while (!atEnd() && isDigit(text[pos].unicode()))
                ++pos;
        }
        if (!atEnd() && (text[pos] == u'e' || text[pos] == u'E')) {
            isInt = false;
            plainInteger = false;
            ++pos;
            if (!atEnd() && (text[pos] == u'-' || text[pos] == u'+'))
                ++pos;
            while (!atEnd() && isDigit(text[pos].unicode()))
                ++pos;
        }
        if (atEnd())
            return false;
        // An integer of 1 to 18 digits always fits; the conversion judges only the rest.
        const qsizetype digits = pos - start - (text[start] == u'-');
        if (plainInteger && digits > 0 && digits <= 18)
            return true;
        const QByteArray token = text.mid(start, pos - start).toLatin1();
        bool ok = false;
        if (isInt)
            token.toLongLong(&ok);
        if (!ok)
            token.toDouble(&ok);
        return ok;
    }

    // After the opening quote; the decoded text goes to out when given. A lone surrogate reads as
    // the "?" that the UTF-8 form has in its place. Tells in escaped whether the string had escapes.
    // The runs between quotes and backslashes, most of a large text, are found in one vectorised
    // search each.
    bool string(QString* out)
    {
        escaped = false;
        for (;;) {
            const qsizetype end = quoteOrBackslash(pos);
            if (out)
                appendRun(*out, end);
            pos = end;
            if (atEnd())
                return false;
            if (text[pos++] == u'"')
                return !atEnd();
            if (atEnd())
                return false;
            escaped = true;
            char16_t c = text[pos++].unicode();
            switch (c) {
            case u'b':
                c = u'\b';
                break;
            case u'f':
                c = u'\f';
                break;
            case u'n':
                c = u'\n';
                break;
            case u'r':
                c = u'\r';
                break;
            case u't':
                c = u'\t';
                break;
            case u'u':
                if (!hexUnit(c))
                    return false;
                break;
            default:
                // Any other escaped character stands for itself, if it is one byte in UTF-8.
                if (c >= 0x80 && !isLoneSurrogate(pos - 1))
                    return false;
                if (c >= 0x80)
                    c = u'?';
                break;
            }
            if (out)
                out->append(QChar(c));
        }
    }

    // The units from pos up to end, which holds neither quote nor backslash.
    void appendRun(QString& out, qsizetype end) const
    {
        const QStringView run = text.mid(pos, end - pos);
        if (std::none_of(run.begin(), run.end(), [](QChar c) { return c.isSurrogate(); })) {
            out.append(run);
            return;
        }
        // No pair spans the run's ends: they border a quote, a backslash or an escaped character that
        // is no half of a pair.
        for (qsizetype at = pos; at < end; ++at)
            out.append(isLoneSurrogate(at) ? QChar(u'?') : text[at]);
    }

    // The first quote or backslash from there on, or the text's end.
    qsizetype quoteOrBackslash(qsizetype from) const
    {
        const char16_t* units = text.utf16();
        const qsizetype size = text.size();
        qsizetype at = from;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi16(u'"');
        const __m128i backslash = _mm_set1_epi16(u'\\');
        const auto special = [&](qsizetype i) {
            const __m128i units8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            return _mm_or_si128(_mm_cmpeq_epi16(units8, quote), _mm_cmpeq_epi16(units8, backslash));
        };
        // 32 units a round; the one found is then told apart below.
        for (; at + 32 <= size; at += 32) {
            const __m128i any = _mm_or_si128(_mm_or_si128(special(at), special(at + 8)),
                                             _mm_or_si128(special(at + 16), special(at + 24)));
            if (_mm_movemask_epi8(any) != 0)
                break;
        }
#endif
        for (; at < size; ++at) {
            if (units[at] == u'"' || units[at] == u'\\')
                return at;
        }
        return size;
    }

    bool isLoneSurrogate(qsizetype at) const
    {
        const char16_t c = text[at].unicode();
        if (QChar::isHighSurrogate(c))
            return at + 1 >= text.size() || !QChar::isLowSurrogate(text[at + 1].unicode());
        if (QChar::isLowSurrogate(c))
            return at == 0 || !QChar::isHighSurrogate(text[at - 1].unicode());
        return false;
    }

    bool hexUnit(char16_t& unit)
    {
        if (text.size() - pos < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = text[pos++].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return false;
            unit = char16_t(unit << 4 | digit);
        }
        return true;
    }

    QStringView text;
    qsizetype pos = 0;
    int depth = 0;
    bool escaped = false;
};

}

EnvelopeFields EnvelopeFields::read(QStringView text)
{
    EnvelopeFields fields;
    if (!Scanner(text).document(fields))
        return {};
    return fields;
}
