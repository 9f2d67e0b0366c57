// Handles against a hash map of objects, and a load job's round trip through
// the loader pool against a hand-off to one worker over a condition variable.
// The cases named .../Threaded run again with a second thread in the process.
//
// The map's creation and destruction do what HandleCreate and HandleDestroy
// do: an object as large as the engine's, zeroed, and one lock section for
// each of the two calls. The set-up checks the sizes and the zeroing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "SecondThread.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "memory/KyMemory.h"

namespace {

using namespace KyLib;

constexpr int32_t kKind = HandleKindGraph;
constexpr int kLive = 4096;

struct Object {
    HandleHeader header;
    int32_t value;
};

// What a user of the map would allocate for the same object: its bytes,
// value-initialised (zeroed) as the engine's tracked allocation is.
struct PeerObject {
    alignas(Object) unsigned char bytes[sizeof(Object)];
};
static_assert(sizeof(PeerObject) == sizeof(Object));

bool AllZero(const void* bytes, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// Handles as a user would keep them: a hash map from handle to object under
// a mutex. A creation allocates the zeroed object and takes the mutex once
// to insert it; a destruction takes the mutex once to find and erase it, and
// frees the object after.
class PeerHandles {
public:
    PeerHandles()
    {
        for (int i = 0; i < kLive; ++i) Create();
    }
    ~PeerHandles()
    {
        for (auto& entry : map_) delete entry.second;
    }
    int32_t Create()
    {
        auto* object = new PeerObject();
        std::lock_guard<std::mutex> lock(mutex_);
        const int32_t handle = next_++;
        map_.emplace(handle, object);
        return handle;
    }
    PeerObject* Find(int32_t handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = map_.find(handle);
        return it == map_.end() ? nullptr : it->second;
    }
    void Destroy(int32_t handle)
    {
        PeerObject* object = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = map_.find(handle);
            if (it == map_.end()) return;
            object = it->second;
            map_.erase(it);
        }
        delete object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<int32_t, PeerObject*> map_;
    int32_t next_ = 0;
};

void BM_HandleResolve(benchmark::State& state)
{
    HandleKindRegister(kKind, sizeof(Object), 32768, nullptr, nullptr, u"Bench");
    std::vector<HandleValue> handles;
    for (int i = 0; i < kLive; ++i) handles.push_back(HandleCreate(kKind, 0, -1));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HandleResolve(handles[i]));
        i = (i + 1) % handles.size();
    }
    HandleKindUnregister(kKind);
}
BENCHMARK(BM_HandleResolve);

void BM_PeerMapFind(benchmark::State& state)
{
    std::unordered_map<int32_t, PeerObject*> map;
    std::vector<int32_t> keys;
    for (int i = 0; i < kLive; ++i) {
        keys.push_back(i * 7919);
        map.emplace(keys.back(), new PeerObject{});
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[i])->second);
        i = (i + 1) % keys.size();
    }
    for (auto& entry : map) delete entry.second;
}
BENCHMARK(BM_PeerMapFind);

void BM_HandleCreateDestroy(benchmark::State& state)
{
    HandleKindRegister(kKind, sizeof(Object), 32768, nullptr, nullptr, u"Bench");
    std::vector<HandleValue> handles;
    for (int i = 0; i < kLive; ++i) handles.push_back(HandleCreate(kKind, 0, -1));
    // The object past its header comes zeroed, as the peer's does.
    const auto* object = static_cast<const Object*>(HandleResolve(handles.back()));
    if (!object || object->header.objectSize != static_cast<int32_t>(sizeof(PeerObject)) ||
        !AllZero(&object->value, sizeof object->value)) {
        state.SkipWithError("the engine's object is not the peer's size or not zeroed");
        HandleKindUnregister(kKind);
        return;
    }
    for (auto _ : state) HandleDestroy(HandleCreate(kKind, 0, -1));
    HandleKindUnregister(kKind);
}
BENCHMARK(BM_HandleCreateDestroy);

// The parts of a creation and destruction that are not the handle
// manager's own: the object's tracked allocation and release, and the kind
// lock's two entries.
void BM_HandleHeapShare(benchmark::State& state)
{
    // The same live objects as above, so that the heap is in the same state.
    HandleKindRegister(kKind, sizeof(Object), 32768, nullptr, nullptr, u"Bench");
    for (int i = 0; i < kLive; ++i) HandleCreate(kKind, 0, -1);
    for (auto _ : state) {
        void* object = KY_ALLOC_ZEROED(sizeof(Object));
        benchmark::DoNotOptimize(object);
        KY_FREE(object);
    }
    HandleKindUnregister(kKind);
}
BENCHMARK(BM_HandleHeapShare);

void BM_HandleLockShare(benchmark::State& state)
{
    LockRecord lock;
    LockInit(&lock);
    for (auto _ : state) {
        KY_LOCK_ENTER(&lock);
        LockLeave(&lock);
        KY_LOCK_ENTER(&lock);
        LockLeave(&lock);
    }
    LockDelete(&lock);
}
BENCHMARK(BM_HandleLockShare);

void BM_PeerMapInsertErase(benchmark::State& state)
{
    PeerHandles handles;
    const int32_t probe = handles.Create();
    const PeerObject* object = handles.Find(probe);
    if (!object || !AllZero(object->bytes, sizeof object->bytes)) {
        state.SkipWithError("the peer's object is not zeroed");
        return;
    }
    handles.Destroy(probe);
    for (auto _ : state) handles.Destroy(handles.Create());
}
BENCHMARK(BM_PeerMapInsertErase);

std::atomic<int> gDone{0};

int32_t MarkDone(AsyncLoadJob*)
{
    gDone.store(1, std::memory_order_release);
    return 0;
}

void BM_LoadJobRoundTrip(benchmark::State& state)
{
    LoaderLockCreate(GetCurrentThreadId());
    LoaderPoolStart(static_cast<int>(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        gDone = 0;
        AsyncLoadJob* job = LoadJobAlloc(0);
        job->procedure = MarkDone;
        LoadJobSubmit(job);
        while (!gDone.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    LoaderPoolStop();
    LoaderLockDestroy();
}
BENCHMARK(BM_LoadJobRoundTrip)->UseRealTime();

void BM_PeerConditionVariableHandOff(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> task;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || task; });
            if (stop) return;
            auto run = std::move(task);
            task = nullptr;
            lock.unlock();
            run();
            lock.lock();
        }
    });
    for (auto _ : state) {
        gDone = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            task = [] { gDone.store(1, std::memory_order_release); };
        }
        wake.notify_one();
        while (!gDone.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_one();
    worker.join();
}
BENCHMARK(BM_PeerConditionVariableHandOff)->UseRealTime();

BENCHMARK(KyBench::Threaded<BM_HandleCreateDestroy>)->Name("BM_HandleCreateDestroy/Threaded");
BENCHMARK(KyBench::Threaded<BM_PeerMapInsertErase>)->Name("BM_PeerMapInsertErase/Threaded");

}  // namespace
