// Handles against a hash map of objects, and a load job's round trip through
// the loader pool against a hand-off to one worker over a condition variable.
// The cases named .../Threaded run again with a second thread in the process.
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

struct PeerObject {
    int32_t value;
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
    std::mutex mutex;
    std::unordered_map<int32_t, PeerObject*> map;
    for (int i = 0; i < kLive; ++i) map.emplace(i, new PeerObject{});
    int32_t next = kLive;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        map.emplace(next, new PeerObject{});
        auto it = map.find(next++);
        delete it->second;
        map.erase(it);
    }
    for (auto& entry : map) delete entry.second;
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
