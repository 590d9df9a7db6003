#pragma once

#include <QString>

namespace platform {

enum class ImageRead {
    Read, // machine holds the image's machine type
    NotMapped, // the file cannot be opened or is no loadable image
    NoHeader, // the image has no (complete) file header
};

// Windows machine types of module images.
constexpr quint16 machineI386 = 0x014c;
constexpr quint16 machineIa64 = 0x0200;
constexpr quint16 machineAmd64 = 0x8664;
constexpr quint16 machineArm64 = 0xAA64;

// The machine type in the file header of the module file at path, in the Windows image terms
// (IMAGE_FILE_HEADER Machine); other platforms' images are told in the same terms, and an image
// for a machine without such a term reads as 0.
ImageRead readImageMachine(const QString& path, quint16* machine);

}
