#pragma once

#include <QString>

#include <cstddef>

namespace cryptoki {

// A blank-padded Cryptoki text field: all of its bytes, no terminator looked for, white space trimmed.
template <std::size_t N>
QString fieldText(const unsigned char (&field)[N])
{
    return QString::fromUtf8(reinterpret_cast<const char*>(field), static_cast<qsizetype>(N)).trimmed();
}

}
