#include "lumtree11harness.h"

#include <QFile>
#include <QtTest>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace lumtree11test {

QString modulePath()
{
    return qEnvironmentVariable("LUMTREE11_MODULE");
}

LoadedModule::LoadedModule()
{
    handle_ = dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        qWarning("dlopen failed: %s", dlerror());
        return;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    if (getFunctionList && getFunctionList(&functions_) != CKR_OK)
        functions_ = nullptr;
}

LoadedModule::~LoadedModule()
{
    unload();
}

void* LoadedModule::symbol(const char* name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

bool LoadedModule::unload()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
        functions_ = nullptr;
    }
    return dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

StandardErrorCapture::StandardErrorCapture()
{
    std::fflush(stderr);
    char name[] = "/tmp/lumtree11-stderr-XXXXXX";
    captureFd_ = mkstemp(name);
    if (captureFd_ < 0)
        return;
    unlink(name);
    savedFd_ = dup(STDERR_FILENO);
    dup2(captureFd_, STDERR_FILENO);
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
}

QByteArray StandardErrorCapture::finish()
{
    if (savedFd_ < 0)
        return captured_;
    std::fflush(stderr);
    dup2(savedFd_, STDERR_FILENO);
    close(savedFd_);
    savedFd_ = -1;
    lseek(captureFd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t count;
    while ((count = read(captureFd_, buffer, sizeof buffer)) > 0)
        captured_.append(buffer, static_cast<int>(count));
    close(captureFd_);
    captureFd_ = -1;
    return captured_;
}

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray padded(const char* text, int width)
{
    return QByteArray(text).leftJustified(width, ' ', true);
}

}
