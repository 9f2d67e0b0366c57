// Load jobs, their packed parameters, the loader pool and main-thread calls,
// and how handle destruction meets load jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "memory/KyMemory.h"

namespace {

using namespace KyLib;

// Every test registers this kind in SetUp with 64 slots and unregisters it in TearDown, so handles
// made here resolve to TestObject.
constexpr int32_t kKind = HandleKindSound;

// HandleHeader is the first member, so the object pointer that HandleResolve returns can be read
// through header.
struct TestObject {
    HandleHeader header;
    int32_t value;
};

// This counts delete-callback runs from any thread, since a loader thread can destroy a handle.
// SetUp resets it before each test.
std::atomic<int> gDeleteCalls{0};

// Returns 0, so the handle manager frees the object. A nonzero return keeps it, as the handle
// tests show.
int32_t CountDeletes(void*)
{
    ++gDeleteCalls;
    return 0;
}

// Polls once per millisecond for up to 10000 tries, then checks the condition once more. A
// condition that turns true during the last sleep still counts, and a timeout returns false, so
// ASSERT_TRUE fails instead of the test hanging.
bool WaitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// Reads loader state under the loader lock.
template <typename F>
auto Locked(F read)
{
    // The lambda runs while the loader lock is held, so it sees the queue, slots and counters in a
    // state no loader thread is changing. The value is returned after the lock is left.
    KY_LOCK_ENTER(&AsyncLoadState.lock);
    auto value = read();
    LockLeave(&AsyncLoadState.lock);
    return value;
}

// Tests poll this to learn that a job has reached MainThreadCall and is blocked there.
int QueuedCalls()
{
    return Locked([] { return AsyncLoadState.callCount; });
}

using JobBody = std::function<void(AsyncLoadJob*)>;

// The procedure of every test job: its one parameter is the body to run.
int32_t RunBody(AsyncLoadJob* job)
{
    // The offset starts at 0 because MakeJob packs the body pointer as the job's first and only
    // parameter.
    int32_t offset = 0;
    // The pointer was packed as an integer. It points into the fixture's bodies_, which outlives
    // the pool because TearDown stops the pool first.
    auto* body = reinterpret_cast<JobBody*>(JobParamTakePointer(job->params, &offset));
    (*body)(job);
    return 0;
}

// Used for jobs that only occupy table slots in tests that start no pool, so their bodies never
// run.
int32_t DoNothing(AsyncLoadJob*) { return 0; }

// A main-thread procedure: stores the id of the thread that ran it through
// args[0] and returns args[1].
int32_t Answer(MainThreadCallRecord* record)
{
    // args[0] carries the address of an atomic, and the tests compare what is stored there with
    // the test thread's id.
    reinterpret_cast<std::atomic<uint32_t>*>(record->args[0])->store(GetCurrentThreadId());
    // The argument is narrowed to int32_t. The values the tests use (5, 42, 43) fit.
    return static_cast<int32_t>(record->args[1]);
}

class LoaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        gDeleteCalls = 0;
        // The thread that creates the loader lock becomes the main thread: OnMainThread returns 1
        // here and 0 on another std::thread.
        ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
        ASSERT_EQ(HandleKindRegister(kKind, sizeof(TestObject), 64, nullptr, CountDeletes, u"Test"), 0);
    }
    void TearDown() override
    {
        // The pool stops before the lock and the kind go away, so no loader thread is still
        // running a body or touching a handle. Stopping also runs main-thread calls that are still
        // queued.
        LoaderPoolStop();
        LoaderLockDestroy();
        HandleKindUnregister(kKind);
    }

    // Two passes over the same parameter sequence. A pass with a null job only measures the size,
    // the job is allocated with that size, and a second pass writes the pointer.
    AsyncLoadJob* MakeJob(JobBody body)
    {
        // Each body is owned through unique_ptr, so its address stays the same when the vector
        // grows.
        bodies_.push_back(std::make_unique<JobBody>(std::move(body)));
        int32_t size = 0;
        JobParamPutPointer(nullptr, &size, 0);
        AsyncLoadJob* job = LoadJobAlloc(size);
        job->procedure = RunBody;
        int32_t offset = 0;
        // The filling pass starts again at offset 0, and its sequence matches the measuring pass,
        // so it fills exactly the allocated size.
        JobParamPutPointer(job, &offset, reinterpret_cast<intptr_t>(bodies_.back().get()));
        return job;
    }
    // Reads the UTF-16LE log file in the temporary directory, where tests look for the library's
    // messages.
    std::u16string Log() const { return KyTest::ReadUtf16LeText(dir_.Path() / "Log.txt"); }

    std::vector<std::unique_ptr<JobBody>> bodies_;
    KyTest::ScopedTempDir dir_;
};

// ---- Packed parameters -----------------------------------------------------------------

struct Record {
    void* pointer;
    double number;
};

// The same pack lambda runs twice, first measuring with a null job and then filling. Reads must
// follow the same order as the writes.
TEST_F(LoaderTest, ParametersComeBackInTheOrderWritten)
{
    int marker = 0;
    // Three bytes leave the offset unaligned, so the empty text that comes after the null text
    // must be padded to char16_t alignment, which is checked below.
    const unsigned char odd[3] = {1, 2, 3};
    const Record record{&marker, 2.5};
    auto pack = [&](AsyncLoadJob* job, int32_t* offset) {
        JobParamPutInt(job, offset, -5);
        JobParamPutText(job, offset, u"data\\画像.png");
        JobParamPutBlock(job, offset, odd, sizeof odd);
        // A null text and an empty text are stored differently. The null text comes back as
        // nullptr, and the empty one as a non-null pointer to a terminator.
        JobParamPutText(job, offset, nullptr);
        JobParamPutText(job, offset, u"");
        JobParamPutBlock(job, offset, &record, sizeof record);
        JobParamPutPointer(job, offset, reinterpret_cast<intptr_t>(&marker));
        JobParamPutInt(job, offset, 7);
    };
    int32_t measured = 0;
    pack(nullptr, &measured);
    AsyncLoadJob* job = LoadJobAlloc(measured);
    ASSERT_NE(job, nullptr);
    int32_t filled = 0;
    pack(job, &filled);
    // The filling pass advances by exactly what the measuring pass counted, so the allocation is
    // neither short nor padded at the end.
    EXPECT_EQ(filled, measured);
    // The parameters begin right after the job header, at kLoadJobHeaderSize.
    EXPECT_EQ(kLoadJobHeaderSize, offsetof(AsyncLoadJob, params));
    // The parameter area starts on a max_align_t boundary, so a block aligned relative to its
    // start is also aligned in memory.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(job->params) % alignof(std::max_align_t), 0u);

    int32_t offset = 0;
    EXPECT_EQ(JobParamTakeInt(job->params, &offset), -5);
    const char16_t* path = JobParamTakeText(job->params, &offset);
    EXPECT_EQ(std::u16string(path), u"data\\画像.png");
    const auto* bytes = static_cast<const unsigned char*>(JobParamTakeBlock(job->params, &offset));
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), std::vector<unsigned char>({1, 2, 3}));
    EXPECT_EQ(JobParamTakeText(job->params, &offset), nullptr);
    const char16_t* empty = JobParamTakeText(job->params, &offset);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(empty) % alignof(char16_t), 0u) << "text after an odd block";
    const void* block = JobParamTakeBlock(job->params, &offset);
    // The block holding a pointer and a double comes back aligned for Record, even though the
    // entries before it have odd sizes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(Record), 0u);
    EXPECT_EQ(static_cast<const Record*>(block)->pointer, &marker);
    EXPECT_EQ(static_cast<const Record*>(block)->number, 2.5);
    EXPECT_EQ(JobParamTakePointer(job->params, &offset), reinterpret_cast<intptr_t>(&marker));
    EXPECT_EQ(JobParamTakeInt(job->params, &offset), 7);
    // The reads consume every written byte, with nothing left over and nothing overrun.
    EXPECT_EQ(offset, measured);
    // A job that was never submitted is freed by the test itself.
    KY_FREE(job);
}

TEST_F(LoaderTest, ParametersThatOverflowTheirLengthFieldAreRefused)
{
    const std::u16string longest(32765, u'a');  // 65532 bytes with the terminator
    // With its terminator this is 32768 chars, which is 65536 bytes, so it is refused.
    const std::u16string tooLong(32767, u'a');
    // This is the block size used for both block cases. Only their starting offsets differ.
    const std::vector<unsigned char> block(65533);
    const struct {
        const char* name;
        int32_t offset;
        std::function<int(int32_t*)> put;
        int result;
        int32_t advance;
    } cases[] = {
        {"longest text", 0, [&](int32_t* o) { return JobParamPutText(nullptr, o, longest.c_str()); }, 0, 65534},
        {"longest text after padding", 1, [&](int32_t* o) { return JobParamPutText(nullptr, o, longest.c_str()); }, 0,
         65535},
        {"text over the limit", 0, [&](int32_t* o) { return JobParamPutText(nullptr, o, tooLong.c_str()); }, -1, 0},
        {"largest block where no padding is needed", 14,
         [&](int32_t* o) { return JobParamPutBlock(nullptr, o, block.data(), 65533); }, 0, 65535},
        {"block that needs padding", 0, [&](int32_t* o) { return JobParamPutBlock(nullptr, o, block.data(), 65533); },
         -1, 0},
        {"negative block size", 0, [&](int32_t* o) { return JobParamPutBlock(nullptr, o, block.data(), -1); }, -1, 0},
    };
    // Each case measures with a null job from its own starting offset. The longest text advances
    // 65534 (2 more than its 65532 bytes) and 65535 from offset 1 (one padding byte). A 65533-byte
    // block fits from offset 14 (2 more, no padding) but is refused from offset 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t offset = c.offset;
        EXPECT_EQ(c.put(&offset), c.result);
        // A refused value returns -1 and leaves the offset where it was, which is an advance of 0.
        EXPECT_EQ(offset - c.offset, c.advance);
    }

    // A refused value leaves a filling pass where it was, like the measuring one.
    AsyncLoadJob* job = LoadJobAlloc(16);
    int32_t offset = 0;
    // Refused before anything is written, so the 16-byte job is never overrun.
    EXPECT_EQ(JobParamPutText(job, &offset, tooLong.c_str()), -1);
    EXPECT_EQ(offset, 0);
    KY_FREE(job);
}

// ---- The pool -------------------------------------------------------------------------------

TEST_F(LoaderTest, AllowedBusyFollowsTheProcessorsAndStopEndsAll32Threads)
{
    // allowedBusy is the processor count minus one, but never below 1. So 0, 1 and 2 processors
    // all give 1, and 8 gives 7.
    const struct {
        int processors;
        int allowedBusy;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {8, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processors);
        // The pool is started and stopped once per case, so each case begins with a fresh set of
        // threads.
        ASSERT_EQ(LoaderPoolStart(c.processors), 0);
        EXPECT_EQ(AsyncLoadState.allowedBusy, c.allowedBusy);
        // The thread count is kLoaderThreadCount whatever the processor count. Only allowedBusy
        // changes.
        ASSERT_EQ(AsyncLoadState.threadCount, kLoaderThreadCount);
        // Just after start, each thread is asleep at THREAD_PRIORITY_LOWEST and none is awake.
        Locked([] {
            for (const AsyncLoadThread& t : AsyncLoadState.threads) {
                EXPECT_EQ(WorkerThreadValid(&t.thread), 1);
                EXPECT_EQ(t.asleep, 1);
                EXPECT_EQ(GetThreadPriority(t.thread.thread), THREAD_PRIORITY_LOWEST);
            }
            EXPECT_EQ(AsyncLoadState.awakeCount, 0);
            return 0;
        });
        // After stop, each thread is marked finished and its thread handle is no longer valid.
        ASSERT_EQ(LoaderPoolStop(), 0);
        for (const AsyncLoadThread& t : AsyncLoadState.threads) {
            EXPECT_EQ(t.finished, 1);
            EXPECT_EQ(WorkerThreadValid(&t.thread), 0);
        }
        EXPECT_EQ(AsyncLoadState.awakeCount, 0);
    }
}

TEST_F(LoaderTest, JobsRunBySubmitTimeWithTheLaterSlotWinningTies)
{
    ASSERT_EQ(LoaderPoolStart(1), 0);  // one thread awake at a time
    std::atomic<bool> gateOpen{false}, gateRunning{false};
    std::mutex mutex;
    std::string order;
    std::vector<uint32_t> threads;
    // The gate job occupies slot 0 and the only thread allowed to be busy, so the four jobs after
    // it queue without starting.
    ASSERT_EQ(LoadJobSubmit(MakeJob([&](AsyncLoadJob*) {
                  gateRunning = true;
                  while (!gateOpen) Sleep(1);
              })),
              0);
    ASSERT_TRUE(WaitUntil([&] { return gateRunning.load(); }));

    const char names[] = "ABCD";
    // Submit times are overwritten after submission: A 1000, B 500, C 500, D 750.
    const int32_t times[] = {1000, 500, 500, 750};
    AsyncLoadJob* jobs[4];
    for (int i = 0; i < 4; ++i) {
        jobs[i] = MakeJob([&, i](AsyncLoadJob*) {
            std::lock_guard<std::mutex> lock(mutex);
            order += names[i];
            threads.push_back(GetCurrentThreadId());
        });
        ASSERT_EQ(LoadJobSubmit(jobs[i]), 0);
    }
    // The times are written under the loader lock so that no thread picks a job halfway through.
    // The gate holds slot 0, so A to D got slots 1 to 4.
    Locked([&] {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(jobs[i]->slot, i + 1);
            jobs[i]->submitTime = times[i];
        }
        return 0;
    });
    // The earliest submit time runs first. C (slot 3) beats B (slot 2) at 500 because the later
    // slot wins ties, then D at 750 and A at 1000, giving "CBDA".
    gateOpen = true;
    ASSERT_TRUE(WaitUntil([] { return LoadJobCount() == 0; }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, "CBDA");
    // With allowedBusy 1, a single thread ran all four.
    EXPECT_EQ(std::vector<uint32_t>(4, threads[0]), threads) << "one thread ran them all";
    // Once the table is empty, the bound drops back to 0.
    EXPECT_EQ(AsyncLoadState.usedBound, 0);
    // Threads that ran out of work go back to sleep, so the awake count returns to 0.
    EXPECT_TRUE(WaitUntil([] { return Locked([] { return AsyncLoadState.awakeCount.load(); }) == 0; }));
}

TEST_F(LoaderTest, RemovalShrinksTheBoundAndFullTablesReuseSlotsFromZero)
{
    // No pool: queued jobs stay queued.
    for (int i = 0; i < 4; ++i) {
        // Without a pool, these four jobs stay in slots 0 to 3 and usedBound is 4.
        AsyncLoadJob* job = LoadJobAlloc(0);
        job->procedure = DoNothing;
        ASSERT_EQ(LoadJobSubmit(job), 0);
    }
    // Removing 2 keeps the bound at 4 because 3 is still used. Removing 3 drops it to 2 (highest
    // used is 1). Removing the running slot 1 with refuse 1 gives -2, and with refuse 0 it is
    // removed (bound 0). Removing an empty slot, -1 or kLoadJobTableSize gives -1.
    const struct {
        int32_t slot;
        int refuse;
        int result;
        int32_t bound;
    } removals[] = {
        {2, 0, 0, 4}, {3, 0, 0, 2},  {0, 0, 0, 2},   {1, 1, -2, 2},
        {1, 0, 0, 0}, {1, 0, -1, 0}, {-1, 0, -1, 0}, {kLoadJobTableSize, 0, -1, 0},
    };
    for (const auto& r : removals) {
        SCOPED_TRACE(r.slot);
        // Marks slot 1 as running under the lock, so that the refusing removal has a running job
        // to turn down.
        if (r.result == -2) Locked([&] { return AsyncLoadState.jobs[r.slot]->running = 1; });
        EXPECT_EQ(LoadJobRemove(r.slot, r.refuse), r.result);
        EXPECT_EQ(AsyncLoadState.usedBound, r.bound);
    }
    EXPECT_EQ(LoadJobCount(), 0);

    std::vector<AsyncLoadJob*> jobs;
    // Filling every slot puts the bound at kLoadJobTableSize.
    for (int i = 0; i < kLoadJobTableSize; ++i) {
        jobs.push_back(LoadJobAlloc(0));
        jobs.back()->procedure = DoNothing;
        ASSERT_EQ(LoadJobSubmit(jobs.back()), 0);
    }
    EXPECT_EQ(jobs.back()->slot, kLoadJobTableSize - 1);
    EXPECT_EQ(LoadJobCount(), kLoadJobTableSize);
    ASSERT_EQ(LoadJobRemove(9, 1), 0);
    ASSERT_EQ(LoadJobRemove(5, 1), 0);
    // With the bound full, a new job searches from slot 0, so slot 5 is reused before slot 9.
    for (int32_t expected : {5, 9}) {
        AsyncLoadJob* job = LoadJobAlloc(0);
        job->procedure = DoNothing;
        ASSERT_EQ(LoadJobSubmit(job), 0);
        EXPECT_EQ(job->slot, expected);
    }
    EXPECT_EQ(AsyncLoadState.usedBound, kLoadJobTableSize);
}

TEST_F(LoaderTest, AFullJobTableIsFatal)
{
    // EXPECT_EXIT runs the loop in a child process. Submitting one more job than the table holds
    // logs a line and exits with code 255.
    EXPECT_EXIT(
        {
            for (int i = 0; i <= kLoadJobTableSize; ++i) {
                AsyncLoadJob* job = LoadJobAlloc(0);
                job->procedure = DoNothing;
                LoadJobSubmit(job);
            }
        },
        testing::ExitedWithCode(255), "");
    // The child wrote the log line to the shared file before exiting, so the parent can read it
    // afterwards.
    EXPECT_NE(Log().find(u"非同期読み込みデータの数が許容量を越えました終了します"), std::u16string::npos);
}

// ---- Main-thread calls ----------------------------------------------------------------------

TEST_F(LoaderTest, MainThreadCallReturnsTheResultOnlyAfterThePumpRanIt)
{
    // Four processors give allowedBusy 3, so each of the two jobs starts at once.
    ASSERT_EQ(LoaderPoolStart(4), 0);
    std::atomic<uint32_t> ranOn{0};
    std::atomic<int32_t> results[2] = {0, 0};
    std::atomic<bool> returned[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(LoadJobSubmit(MakeJob([&, i](AsyncLoadJob*) {
                      // The record lives on the job's stack, which is valid because MainThreadCall
                      // blocks the loader thread until the main thread has run it.
                      MainThreadCallRecord record{};
                      record.procedure = Answer;
                      record.args[0] = reinterpret_cast<intptr_t>(&ranOn);
                      record.args[1] = 42 + i;
                      results[i] = MainThreadCall(&record);
                      returned[i] = true;
                  })),
                  0);
        // Each iteration submits one job and waits until its call is the only one queued.
        ASSERT_TRUE(WaitUntil([] { return QueuedCalls() == 1; }));
        // After 20 ms the job has still not returned, because nothing on the main thread has
        // served the queue yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned[i]) << "waits for the main thread";
        // The queued record's threadIndex names the blocked loader thread, and that thread is
        // flagged as waiting for the main thread.
        EXPECT_EQ(
            Locked([] { return AsyncLoadState.threads[AsyncLoadState.callQueue[0]->threadIndex].waitingForMain; }), 1);
        // The first call is served by a pump, the second by the pool's stop.
        if (i == 0) EXPECT_EQ(MainThreadCallPump(), 0);
        else EXPECT_EQ(LoaderPoolStop(), 0);
        // The job returns only after its procedure ran, and it gets Answer's return value.
        ASSERT_TRUE(WaitUntil([&] { return returned[i].load(); }));
        EXPECT_EQ(results[i], 42 + i);
        // Both ways of serving ran Answer on the test thread, which is the main thread.
        EXPECT_EQ(ranOn, GetCurrentThreadId());
    }
}

TEST_F(LoaderTest, MainThreadCallOffTheLoaderThreadsRunsAtOnceOrIsRefused)
{
    std::atomic<uint32_t> ranOn{0};
    MainThreadCallRecord record{};
    record.procedure = Answer;
    record.args[0] = reinterpret_cast<intptr_t>(&ranOn);
    record.args[1] = 5;
    EXPECT_EQ(OnMainThread(), 1);
    // On the main thread the procedure runs inline and its result is returned directly.
    EXPECT_EQ(MainThreadCall(&record), 5) << "the main thread runs it itself";
    EXPECT_EQ(ranOn, GetCurrentThreadId());

    ranOn = 0;
    int32_t result = 0, onMain = -1, pumped = 0;
    // This thread is neither the main thread nor a loader thread. Its call is refused with -1 and
    // never run or queued, its pump returns -1, and one line is logged.
    std::thread foreign([&] {
        result = MainThreadCall(&record);
        onMain = OnMainThread();
        pumped = MainThreadCallPump();
    });
    foreign.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(onMain, 0);
    EXPECT_EQ(pumped, -1);
    EXPECT_EQ(ranOn, 0u);
    EXPECT_EQ(QueuedCalls(), 0) << "nothing queued";
    EXPECT_NE(Log().find(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました"),
              std::u16string::npos);
}

struct PumpLog {
    // Only the main thread touches the vector, so it needs no lock.
    std::vector<intptr_t> ran;  // touched on the main thread only
};

int32_t RecordRun(MainThreadCallRecord* record)
{
    auto* log = reinterpret_cast<PumpLog*>(record->args[0]);
    log->ran.push_back(record->args[1]);
    // The first call sleeps 3 ms, past the pump's 2 ms budget, so the pump that ran it starts
    // nothing more.
    if (log->ran.size() == 1) Sleep(3);
    MainThreadCallPump();  // a wait inside a procedure leaves the queue alone
    return 0;
}

TEST_F(LoaderTest, APumpStartsNoFurtherCallAfter2Milliseconds)
{
    // allowedBusy 7 lets all three jobs run at once and queue their calls together.
    ASSERT_EQ(LoaderPoolStart(8), 0);
    PumpLog log;
    for (intptr_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(LoadJobSubmit(MakeJob([&log, id](AsyncLoadJob*) {
                      MainThreadCallRecord record{};
                      record.procedure = RecordRun;
                      record.args[0] = reinterpret_cast<intptr_t>(&log);
                      record.args[1] = id;
                      MainThreadCall(&record);
                  })),
                  0);
    }
    ASSERT_TRUE(WaitUntil([] { return QueuedCalls() == 3; }));
    // The queue order depends on which loader thread got there first, so it is read from the queue
    // rather than assumed.
    const std::vector<intptr_t> queued = Locked([] {
        std::vector<intptr_t> ids;
        for (int i = 0; i < 3; ++i) ids.push_back(AsyncLoadState.callQueue[i]->args[1]);
        return ids;
    });

    // The first pump runs just the front call, because that call outlasts the budget and the pump
    // stops after it.
    ASSERT_EQ(MainThreadCallPump(), 0);
    EXPECT_EQ(log.ran, std::vector<intptr_t>(queued.begin(), queued.begin() + 1));
    EXPECT_EQ(QueuedCalls(), 2);
    while (QueuedCalls() != 0) ASSERT_EQ(MainThreadCallPump(), 0);
    EXPECT_EQ(log.ran, queued) << "the rest keep their order";
    // Each job ends once its call has returned, which empties the table.
    EXPECT_TRUE(WaitUntil([] { return LoadJobCount() == 0; }));
}

// ---- Handles and jobs ---------------------------------------------------------------------------

TEST_F(LoaderTest, DestroyingAHandleWhoseJobIsQueuedRemovesTheJobUnrun)
{
    // No pool: the jobs cannot start. The second handle's count is raised
    // after the submission, the way older loaders do it.
    std::atomic<bool> ran{false};
    // A load count of 0 and automatic slots. Without a pool, the jobs below stay queued.
    HandleValue handles[2] = {HandleCreate(kKind, 0, -1), HandleCreate(kKind, 0, -1)};
    // Each owner integer holds its handle value and is registered to read -1 once the object is
    // deleted.
    int32_t owners[2] = {handles[0], handles[1]};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(HandleSetDeletedFlag(handles[i], &owners[i]), 0);
        AsyncLoadJob* job = MakeJob([&](AsyncLoadJob*) { ran = true; });
        if (i == 0) {
            // Submitting with a handle list raises each handle's load count and records the job
            // slot, which are the same two effects as the explicit HandleLoadCountUp below.
            ASSERT_EQ(LoadJobSubmit(job, &handles[i], 1), 0);
        } else {
            ASSERT_EQ(LoadJobSubmit(job), 0);
            ASSERT_EQ(HandleLoadCountUp(handles[i], job->slot), 0);
        }
        EXPECT_EQ(HandleIsLoading(handles[i]), 1);
        EXPECT_EQ(static_cast<TestObject*>(HandleResolve(handles[i]))->header.jobSlot, job->slot);
    }
    for (int i = 0; i < 2; ++i) {
        // The job is still queued, so destroying the handle removes it from the table and deletes
        // the object without waiting.
        EXPECT_EQ(HandleDestroy(handles[i]), 0);
        EXPECT_EQ(owners[i], -1);
    }
    EXPECT_EQ(LoadJobCount(), 0);
    EXPECT_EQ(gDeleteCalls, 2);
    // Starting the pool afterwards finds nothing to run, so the body never runs.
    ASSERT_EQ(LoaderPoolStart(2), 0);
    Sleep(20);
    EXPECT_FALSE(ran);
}

TEST_F(LoaderTest, DestroyingAHandleWhoseJobRunsWaitsForTheJob)
{
    ASSERT_EQ(LoaderPoolStart(4), 0);
    HandleValue handle = HandleCreate(kKind, 0, -1);
    std::atomic<bool> gateOpen{false}, running{false}, finished{false};
    ASSERT_EQ(LoadJobSubmit(MakeJob([&](AsyncLoadJob*) {
                                running = true;
                                while (!gateOpen) Sleep(1);
                                finished = true;
                                // The job's count-down is what lets the destroyer return. Without
                                // it, HandleDestroy would keep waiting.
                                HandleLoadCountDown(handle);
                            }),
                            &handle, 1),
              0);
    ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
    // The gate must be opened from another thread, because the main thread is blocked inside
    // HandleDestroy.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gateOpen = true;
    });
    EXPECT_EQ(HandleDestroy(handle), 0);
    // The job had finished before the object was deleted.
    EXPECT_TRUE(finished) << "deleted only after the job counted down";
    opener.join();
    EXPECT_EQ(gDeleteCalls, 1);
}

TEST_F(LoaderTest, AJobThatDeletesItsHandleWhileTheDestroyerWaitsFreesItOnce)
{
    ASSERT_EQ(LoaderPoolStart(4), 0);
    HandleValue handle = HandleCreate(kKind, 0, -1);
    int32_t owner = handle;
    ASSERT_EQ(HandleSetDeletedFlag(handle, &owner), 0);
    std::atomic<uint32_t> ranOn{0};
    // The job needs the main thread (the destroyer's wait serves it), then
    // fails and deletes its handle.
    ASSERT_EQ(LoadJobSubmit(MakeJob([&](AsyncLoadJob*) {
                                MainThreadCallRecord record{};
                                record.procedure = Answer;
                                record.args[0] = reinterpret_cast<intptr_t>(&ranOn);
                                MainThreadCall(&record);
                                HandleLoadCountDown(handle);
                                HandleDestroy(handle);
                            }),
                            &handle, 1),
              0);
    ASSERT_TRUE(WaitUntil([] { return QueuedCalls() == 1; }));
    // The job and the main thread both destroy the handle. Whichever one comes second finds it
    // gone, so 0 or -1 are both accepted.
    const int result = HandleDestroy(handle);
    EXPECT_TRUE(result == 0 || result == -1);
    // The main thread's wait inside HandleDestroy ran the job's main-thread call.
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    EXPECT_TRUE(WaitUntil([] { return LoadJobCount() == 0; }));
    // The object was freed once, its owner integer reads -1, and no handle of the kind is left.
    EXPECT_EQ(gDeleteCalls, 1);
    EXPECT_EQ(owner, -1);
    EXPECT_EQ(HandleManagers[kKind].liveCount, 0);
}

TEST_F(LoaderTest, LoadCountsAreRaisedBeforeTheJobCanRun)
{
    ASSERT_EQ(LoaderPoolStart(8), 0);
    constexpr int kJobs = 32;
    std::atomic<int> seenLoading[kJobs];
    for (int i = 0; i < kJobs; ++i) {
        // -2 marks a body that never ran, as distinct from the 0 or 1 that HandleIsLoading
        // returns.
        seenLoading[i] = -2;
        const HandleValue handle = HandleCreate(kKind, 0, -1);
        // The handle is captured by value, because the loop variable goes out of scope before the
        // job runs.
        ASSERT_EQ(LoadJobSubmit(MakeJob([&, i, handle](AsyncLoadJob*) {
                                    seenLoading[i] = HandleIsLoading(handle);
                                    HandleLoadCountDown(handle);
                                }),
                                &handle, 1),
                  0);
    }
    ASSERT_TRUE(WaitUntil([] { return LoadJobCount() == 0; }));
    // Every job saw its handle loading on entry, so the count was raised inside LoadJobSubmit
    // before any thread could pick the job.
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seenLoading[i], 1) << i;
    // The predicate would keep objects that still have a load count. A live count of 0 then shows
    // that each count reached 0.
    EXPECT_EQ(HandleDestroyAll(
                  kKind, [](void* object) -> int32_t { return static_cast<HandleHeader*>(object)->loadCount != 0; }),
              0);
    EXPECT_EQ(HandleManagers[kKind].liveCount, 0) << "every load has ended";
}

TEST_F(LoaderTest, AJobSharedByTwoHandlesIsWaitedForNotRemoved)
{
    // allowedBusy 1 and the gate job keep the shared job queued while the handle is destroyed.
    ASSERT_EQ(LoaderPoolStart(1), 0);
    std::atomic<bool> gateOpen{false}, gateRunning{false}, sharedRan{false};
    ASSERT_EQ(LoadJobSubmit(MakeJob([&](AsyncLoadJob*) {
                  gateRunning = true;
                  while (!gateOpen) Sleep(1);
              })),
              0);
    ASSERT_TRUE(WaitUntil([&] { return gateRunning.load(); }));

    const HandleValue handles[2] = {HandleCreate(kKind, 0, -1), HandleCreate(kKind, 0, -1)};
    // One job raises the load count of both handles, and its body counts both down.
    ASSERT_EQ(LoadJobSubmit(MakeJob([&](AsyncLoadJob*) {
                                sharedRan = true;
                                for (HandleValue handle : handles) HandleLoadCountDown(handle);
                            }),
                            handles, 2),
              0);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gateOpen = true;
    });
    // Another handle still depends on the job, so HandleDestroy waits for it instead of removing
    // it. The job runs after the gate opens.
    EXPECT_EQ(HandleDestroy(handles[0]), 0);
    opener.join();
    EXPECT_TRUE(sharedRan);
    // The job ran, so the second handle's load count reached 0.
    EXPECT_EQ(HandleIsLoading(handles[1]), 0) << "the other handle was loaded, not stranded";
}

}  // namespace
