#pragma once

#include <cstddef>
#include <cstring>

namespace lumtree11 {

// Fills a fixed-width Cryptoki text field: the text, then blanks to the full width, no NUL.
template <std::size_t width>
void setTextField(unsigned char (&field)[width], const char* text)
{
    std::memset(field, ' ', width);
    const std::size_t length = std::strlen(text);
    std::memcpy(field, text, length < width ? length : width);
}

}
