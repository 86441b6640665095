// The SMB-client double: fstatfs, interposed for the platform library, reports the SMB2 magic
// number for the devices the test names.
#include "platform/tests/volumes/VolumeSupport.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <mutex>
#include <set>

namespace {

std::mutex fakeMutex;
std::set<dev_t> &fakeDevices()
{
    static std::set<dev_t> devices;
    return devices;
}

}  // namespace

namespace voltest {

void FakeSmbClientVolume(dev_t dev)
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    fakeDevices().insert(dev);
}

void ForgetFakeVolumes()
{
    std::lock_guard<std::mutex> lock(fakeMutex);
    fakeDevices().clear();
}

}  // namespace voltest

extern "C" int fstatfs(int fd, struct statfs *buf)
{
    static auto real = reinterpret_cast<int (*)(int, struct statfs *)>(dlsym(RTLD_NEXT, "fstatfs"));
    int rc = real(fd, buf);
    struct stat st {};
    if (rc == 0 && fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> lock(fakeMutex);
        if (fakeDevices().count(st.st_dev))
            buf->f_type = 0xFE534D42;  // SMB2
    }
    return rc;
}
