/*
 * Lets the imagehlp library map the module and copies the machine type out of its header.
 */
#include "core/platform/moduleimage.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <imagehlp.h>

namespace platform {

ImageRead readImageMachine(const QString& path, quint16* machine)
{
    const QFileInfo info(path);
    // ImageLoad takes narrow strings, with the file name and its folder apart.
    const QByteArray name = info.fileName().toLocal8Bit();
    const QByteArray folder = QDir::toNativeSeparators(info.absolutePath()).toLocal8Bit();
    PLOADED_IMAGE image = ImageLoad(name.constData(), folder.constData());
    if (image == nullptr)
        return ImageRead::NotMapped;
    // Each path after a successful load must unload the image, and the header is valid only until
    // then.
    if (image->FileHeader == nullptr) {
        ImageUnload(image);
        return ImageRead::NoHeader;
    }
    *machine = image->FileHeader->FileHeader.Machine;
    ImageUnload(image);
    return ImageRead::Read;
}

}
