// Named mutexes: claims on names among processes, over lock files.
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "KernelObject.h"
#include "LockFiles.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// The names this process holds: the descriptor that keeps the lock and the
// number of handles open to it.
struct NameClaim {
    int fd;
    int handles;
};
std::mutex gNamesMutex;
std::map<std::u16string, NameClaim>& Names()
{
    static auto* names = new std::map<std::u16string, NameClaim>();
    return *names;
}

class MutexObject final : public KernelObject {
public:
    // An empty name: a handle to another process's name, holding nothing.
    explicit MutexObject(std::u16string name) : KernelObject(ObjectKind::Mutex), name_(std::move(name)) {}
    ~MutexObject() override
    {
        if (name_.empty()) return;
        std::lock_guard<std::mutex> lock(gNamesMutex);
        auto found = Names().find(name_);
        if (found == Names().end() || --found->second.handles > 0) return;
        close(found->second.fd);
        Names().erase(found);
    }

private:
    std::u16string name_;
};

HANDLE MutexHandle(std::u16string name, DWORD error)
{
    HANDLE handle = HandleFromObject(new MutexObject(std::move(name)));
    if (handle) SetLastErrorCode(error);
    return handle;
}

}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL, LPCWSTR name)
{
    if (name == nullptr || name[0] == 0) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string key(name);
    std::unique_lock<std::mutex> lock(gNamesMutex);
    auto found = Names().find(key);
    if (found != Names().end()) {
        ++found->second.handles;
        lock.unlock();
        return MutexHandle(key, ERROR_ALREADY_EXISTS);
    }
    // The claim between processes: the lock of the name's file, taken
    // without waiting, so that of any number of processes asking at once
    // exactly one gets it.
    bool heldElsewhere = false;
    const int fd = LockFileTake(LockFilePath(key, ".mutex"), &heldElsewhere);
    if (fd < 0) {
        lock.unlock();
        if (!heldElsewhere) {
            SetLastErrorCode(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return MutexHandle(std::u16string(), ERROR_ALREADY_EXISTS);
    }
    Names()[key] = NameClaim{fd, 1};
    lock.unlock();
    return MutexHandle(key, ERROR_SUCCESS);
}
