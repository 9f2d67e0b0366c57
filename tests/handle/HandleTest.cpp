// The handle manager: value layout, slot choice, check values, validity,
// callbacks, live lists, resizing and load counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "handle/KyHandle.h"

namespace {

using namespace KyLib;

// references is counted down by KeepWhileReferenced. header is the first member, so the resolved
// pointer is read through it.
struct TestObject {
    HandleHeader header;
    int32_t value;
    int32_t references;
};

constexpr int32_t kKind = HandleKindMusic;

std::atomic<int> gDeleteCalls{0};

// Returns 0, so the object is freed.
int32_t CountDeletes(void*)
{
    ++gDeleteCalls;
    return 0;
}

// Keeps the object while it still has references, counting one down per call.
int32_t KeepWhileReferenced(void* object)
{
    // Every call counts toward gDeleteCalls, even the ones that keep the object.
    ++gDeleteCalls;
    auto* record = static_cast<TestObject*>(object);
    // Returns 1, which keeps the object, while references remain after this call's count-down, and
    // 0 once they are used up.
    return --record->references > 0 ? 1 : 0;
}

// Returns nullptr for any value that does not resolve.
TestObject* Object(HandleValue handle) { return static_cast<TestObject*>(HandleResolve(handle)); }

// Builds a value that names a slot and a check value (7 by default). HandleCreate uses it when
// that slot is free.
HandleValue Requested(int32_t slot, int32_t check = 7) { return HandleValueMake(kKind, check, slot); }

class HandleTest : public testing::Test {
protected:
    void SetUp() override { gDeleteCalls = 0; }
    void TearDown() override
    {
        // Both kinds the tests may register are unregistered. A kind that was never registered
        // just gives -1.
        HandleKindUnregister(kKind);
        HandleKindUnregister(HandleKindGraph);
    }

    // Uses ASSERT inside a void helper, so a failed registration ends only this helper and the
    // test then fails on its checks.
    void Register(int32_t maxCount, HandleInitCallback init = nullptr, HandleDeleteCallback remove = CountDeletes)
    {
        ASSERT_EQ(HandleKindRegister(kKind, sizeof(TestObject), maxCount, init, remove, u"Test"), 0);
    }
    std::u16string Log() const { return KyTest::ReadUtf16LeText(dir_.Path() / "Log.txt"); }

    KyTest::ScopedTempDir dir_;
};

TEST_F(HandleTest, FirstHandlesOfAFreshKindHaveTheDocumentedValues)
{
    // The counter is reset before registering, because it persists across registrations. That
    // makes the first two check values 1 and 2.
    HandleManagers[HandleKindGraph].checkCounter = 0;
    ASSERT_EQ(HandleKindRegister(HandleKindGraph, sizeof(TestObject), 32768, nullptr, nullptr, u"Graph"), 0);

    const HandleValue first = HandleCreate(HandleKindGraph, 0, -1);
    const HandleValue second = HandleCreate(HandleKindGraph, 0, -1);
    // The check value sits at bit 16 and the slot in the low bits, with bit 26 set for this kind.
    // The first handle has check 1 and slot 0, the second check 2 and slot 1.
    EXPECT_EQ(first, 1 << 16 | 1 << 26);
    EXPECT_EQ(second, 2 << 16 | 1 << 26 | 1);

    const HandleHeader* header = &Object(second)->header;
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->handle, second);
    EXPECT_EQ(header->checkValue, 2);
    EXPECT_EQ(header->objectSize, static_cast<int32_t>(sizeof(TestObject)));
    EXPECT_EQ(header->loadCount, 0);
    // -1 means no load job is recorded for the object.
    EXPECT_EQ(header->jobSlot, -1);
    EXPECT_EQ(Object(second)->value, 0) << "objects start zero-filled";
    EXPECT_EQ(HandleManagers[HandleKindGraph].nameText, std::u16string(u"Graph"));
}

TEST_F(HandleTest, SlotChoiceFollowsTheUsedRange)
{
    struct Case {
        const char* name;
        int32_t maxCount;
        std::vector<int32_t> live;       // created with requested values, in order
        std::vector<int32_t> destroyed;  // then destroyed, in order
        std::vector<int32_t> next;       // slots of the following automatic creations
    };
    // Traces of the cases: slots 0 to 5 with 2 freed give 6, because the top still has room. 3 and
    // 7 in 8 give 2, 1, 0 and then 4, the first free slot. Slots 0 to 3 with 2 and 3 freed give 2.
    // Slots 2 to 4 in 5 with 2 and 3 freed give 3, below the new lowest.
    const Case cases[] = {
        {"a freed slot in the middle is not reused while the top has room", 16, {0, 1, 2, 3, 4, 5}, {2}, {6}},
        {"at the top of the table the range grows downwards", 8, {3, 7}, {}, {2, 1, 0, 4}},
        {"with the lowest at 1 the first free slot from 0", 8, {1, 7}, {}, {0, 2}},
        {"no live object starts again at slot 0", 8, {5}, {5}, {0}},
        {"the highest moves down past empty slots", 16, {0, 1, 2, 3}, {2, 3}, {2}},
        {"the lowest moves up past empty slots", 5, {2, 3, 4}, {2, 3}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Register(c.maxCount);
        // Sized to the table, with unused entries left at -1.
        std::vector<HandleValue> handles(static_cast<size_t>(c.maxCount), -1);
        for (int32_t slot : c.live) handles[static_cast<size_t>(slot)] = HandleCreate(kKind, 0, Requested(slot));
        for (int32_t slot : c.destroyed) EXPECT_EQ(HandleDestroy(handles[static_cast<size_t>(slot)]), 0);
        std::vector<int32_t> next;
        for (size_t i = 0; i < c.next.size(); ++i) next.push_back(HandleValueSlot(HandleCreate(kKind, 0, -1)));
        EXPECT_EQ(next, c.next);
        // Each case unregisters its kind, so the next case starts with an empty table.
        ASSERT_EQ(HandleKindUnregister(kKind), 0);
    }
}

TEST_F(HandleTest, RequestedValuesKeepTheirCheckValueAndLeaveTheCounter)
{
    Register(16);
    const int32_t counter = HandleManagers[kKind].checkCounter;

    // The requested slot is free, so the value is used exactly, including its check value 100.
    EXPECT_EQ(HandleCreate(kKind, 0, Requested(4, 100)), Requested(4, 100)) << "free slot: exactly that value";
    const HandleValue moved = HandleCreate(kKind, 0, Requested(4, 200));
    // Slot 4 is taken, so the ordinary choice applies and gives 5, above the highest live slot,
    // while the requested check value 200 is kept.
    EXPECT_EQ(HandleValueSlot(moved), 5) << "taken slot: the ordinary choice";
    EXPECT_EQ(HandleValueCheck(moved), 200);
    // Requested values never advance the check counter. Only automatic ones do, as the next
    // creation shows.
    EXPECT_EQ(HandleManagers[kKind].checkCounter, counter);

    const HandleValue automatic = HandleCreate(kKind, 0, -1);
    EXPECT_EQ(HandleValueCheck(automatic), (counter + 1) % kHandleCheckWrap);
}

TEST_F(HandleTest, CheckCounterWrapsAfter1022AndSurvivesReRegistration)
{
    HandleManagers[kKind].checkCounter = 0;
    Register(4);
    // Each creation's check value is i modulo kHandleCheckWrap. Destroying right away keeps the
    // table of 4 from filling.
    for (int32_t i = 1; i <= 1023; ++i) {
        const HandleValue handle = HandleCreate(kKind, 0, -1);
        ASSERT_EQ(HandleValueCheck(handle), i % kHandleCheckWrap) << "creation " << i;
        ASSERT_EQ(HandleDestroy(handle), 0);
    }
    ASSERT_EQ(HandleKindUnregister(kKind), 0);
    Register(4);
    // Unregistering does not reset the counter, so the next check value follows on from the old
    // one.
    EXPECT_EQ(HandleValueCheck(HandleCreate(kKind, 0, -1)), 1);
}

TEST_F(HandleTest, InvalidValuesFailQuietly)
{
    Register(8);
    const HandleValue live = HandleCreate(kKind, 0, -1);
    const HandleValue destroyed = HandleCreate(kKind, 0, -1);
    ASSERT_EQ(HandleDestroy(destroyed), 0);
    // The slot of a destroyed handle taken again by a new object.
    const HandleValue reused = HandleCreate(kKind, 0, Requested(HandleValueSlot(destroyed)));
    ASSERT_EQ(HandleValueSlot(reused), HandleValueSlot(destroyed));
    // The log is captured first, so the final check shows that none of the invalid calls wrote to
    // it.
    const std::u16string logBefore = Log();

    const struct {
        const char* name;
        HandleValue value;
    } cases[] = {
        {"failure value", -1},
        {"default-object value", -2},
        {"unregistered kind", HandleValueMake(HandleKindMovie, HandleValueCheck(live), 0)},
        {"slot beyond the table", HandleValueMake(kKind, HandleValueCheck(live), 8)},
        {"empty slot", HandleValueMake(kKind, HandleValueCheck(live), 6)},
        {"check value mismatch", HandleValueMake(kKind, HandleValueCheck(live) + 1, HandleValueSlot(live))},
        {"stale value whose slot was reused", destroyed},
    };
    // Every entry point rejects each invalid value, with nullptr or -1, and without touching the
    // valid objects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t flag = 0;
        EXPECT_EQ(HandleResolve(c.value), nullptr);
        EXPECT_EQ(HandleIsLoading(c.value), -1);
        EXPECT_EQ(HandleSetDeletedFlag(c.value, &flag), -1);
        EXPECT_EQ(HandleLoadCountUp(c.value, 3), -1);
        EXPECT_EQ(HandleLoadCountDown(c.value), -1);
        EXPECT_EQ(HandleWaitLoaded(c.value), -1);
        EXPECT_EQ(HandleResize(c.value, 256), -1);
        EXPECT_EQ(HandleDestroy(c.value), -1);
    }
    EXPECT_NE(HandleResolve(live), nullptr);
    EXPECT_NE(HandleResolve(reused), nullptr);
    EXPECT_EQ(Log(), logBefore) << "invalid values log nothing";
}

TEST_F(HandleTest, DestroyingTwiceFailsAndTheOwnersIntegerReadsMinusOne)
{
    Register(8);
    const HandleValue handle = HandleCreate(kKind, 0, -1);
    // The owner integer starts as the handle value and is set to -1 when the object is deleted.
    int32_t owner = handle;
    ASSERT_EQ(HandleSetDeletedFlag(handle, &owner), 0);
    const std::u16string logBefore = Log();

    EXPECT_EQ(HandleDestroy(handle), 0);
    EXPECT_EQ(owner, -1);
    EXPECT_EQ(gDeleteCalls, 1);
    // The value is already gone, so the shared destroy fails and the delete callback does not run
    // a second time.
    EXPECT_EQ(HandleDestroyShared(handle), -1);
    EXPECT_EQ(gDeleteCalls, 1);
    EXPECT_EQ(HandleManagers[kKind].liveCount, 0);
    EXPECT_EQ(Log(), logBefore);
}

TEST_F(HandleTest, FullTableAndFailedRegistrationsReportMinusOne)
{
    Register(2);
    // A second registration, kHandleKindCount (out of range) and an object size of 4 (smaller than
    // a header) are each refused.
    EXPECT_EQ(HandleKindRegister(kKind, sizeof(TestObject), 2, nullptr, nullptr, u"Test"), -1) << "twice";
    EXPECT_EQ(HandleKindRegister(kHandleKindCount, sizeof(TestObject), 2, nullptr, nullptr, u"X"), -1);
    EXPECT_EQ(HandleKindRegister(HandleKindMovie, 4, 2, nullptr, nullptr, u"X"), -1) << "smaller than a header";
    EXPECT_EQ(HandleKindUnregister(HandleKindMovie), -1);
    EXPECT_EQ(HandleCreate(HandleKindMovie, 0, -1), -1);
    EXPECT_EQ(HandleDestroyAll(HandleKindMovie, nullptr), -1);

    HandleCreate(kKind, 0, -1);
    HandleCreate(kKind, 0, -1);
    // The table holds 2, so a third creation fails and logs the kind's name together with the
    // limit.
    EXPECT_EQ(HandleCreate(kKind, 0, -1), -1);
    EXPECT_NE(Log().find(u"Testハンドルの数が限界数( 2 )に達していて新たなハンドルを作成できません\r\n"),
              std::u16string::npos);
}

TEST_F(HandleTest, CallbacksRunUnderTheKindLockAndUnregisteringDeletesEverything)
{
    // Static, because the init lambda captures nothing and must convert to a plain callback
    // pointer.
    static std::atomic<bool> initUnderLock{false};
    initUnderLock = false;
    Register(
        8,
        [](void* object) -> int32_t {
            static_cast<TestObject*>(object)->value = 42;
            // Another thread cannot enter the kind lock meanwhile.
            bool entered = true;
            // A thread other than the holder reads the lock's holder field. A nonzero holder shows
            // that the init callback runs with the kind lock held.
            std::thread probe([&] { entered = HandleManagers[kKind].lock.holder.load() == 0; });
            probe.join();
            initUnderLock = !entered;
            return 0;
        },
        CountDeletes);
    int32_t owners[3];
    for (int32_t& owner : owners) {
        owner = HandleCreate(kKind, 0, -1);
        // Each owner is registered as its own deleted flag.
        ASSERT_EQ(HandleSetDeletedFlag(owner, &owner), 0);
    }
    EXPECT_EQ(Object(owners[0])->value, 42);
    EXPECT_TRUE(initUnderLock);

    // Unregistering deletes every live object through the callback, sets each owner to -1 and
    // clears initialised, so a second unregister fails.
    ASSERT_EQ(HandleKindUnregister(kKind), 0);
    EXPECT_EQ(gDeleteCalls, 3);
    for (int32_t owner : owners) EXPECT_EQ(owner, -1);
    EXPECT_EQ(HandleManagers[kKind].initialised, 0);
    EXPECT_EQ(HandleKindUnregister(kKind), -1);
}

TEST_F(HandleTest, DeleteCallbackKeepsReferencedObjectsAndKeepPredicateSparesObjects)
{
    Register(8, nullptr, KeepWhileReferenced);
    const HandleValue shared = HandleCreate(kKind, 0, -1);
    // Three references, so the callback keeps the object at this destroy.
    Object(shared)->references = 3;
    // The destroy still returns 0, even though the callback kept the object.
    EXPECT_EQ(HandleDestroy(shared), 0);
    EXPECT_NE(HandleResolve(shared), nullptr) << "still referenced: kept";

    std::vector<HandleValue> others;
    for (int32_t i = 0; i < 4; ++i) {
        others.push_back(HandleCreate(kKind, 0, -1));
        Object(others.back())->value = i;
    }
    // Keep the odd values; the shared object's callback gives way on the next call.
    ASSERT_EQ(
        HandleDestroyAll(kKind, [](void* object) -> int32_t { return static_cast<TestObject*>(object)->value % 2; }),
        0);
    EXPECT_EQ(HandleResolve(shared), nullptr);
    EXPECT_EQ(HandleResolve(others[0]), nullptr);
    EXPECT_NE(HandleResolve(others[1]), nullptr);
    EXPECT_EQ(HandleResolve(others[2]), nullptr);
    EXPECT_NE(HandleResolve(others[3]), nullptr);
    EXPECT_EQ(HandleManagers[kKind].liveCount, 2);
}

// Walks from head.next up to the tail sentinel. Each node's back link must point to the node
// before it, and its handle must match the object's header.
std::vector<HandleValue> LiveList()
{
    std::vector<HandleValue> forward;
    const HandleManager& manager = HandleManagers[kKind];
    const HandleListNode* node = manager.head.next;
    for (; node != &manager.tail; node = node->next) {
        EXPECT_EQ(node->next->prev, node) << "links are symmetric";
        EXPECT_EQ(static_cast<HandleHeader*>(node->object)->handle, node->handle);
        forward.push_back(node->handle);
    }
    return forward;
}

TEST_F(HandleTest, LiveListRunsNewestFirstAndResizeKeepsItIntact)
{
    Register(8);
    const HandleValue a = HandleCreate(kKind, 0, -1);
    const HandleValue b = HandleCreate(kKind, 0, -1);
    const HandleValue c = HandleCreate(kKind, 0, -1);
    // Each new node is inserted right after head, so the list runs newest first.
    EXPECT_EQ(LiveList(), (std::vector<HandleValue>{c, b, a}));
    EXPECT_EQ(HandleManagers[kKind].head.handle, -1);
    EXPECT_EQ(HandleManagers[kKind].head.prev, nullptr);
    EXPECT_EQ(HandleManagers[kKind].tail.next, nullptr);

    Object(b)->value = 1234;
    constexpr int32_t kLarge = 1 << 20;  // large enough to move the block
    // 1 MiB forces the block to move. Contents are kept, new bytes are zeroed and the node's
    // object pointer is updated, so the list still resolves.
    ASSERT_EQ(HandleResize(b, kLarge), 0);
    auto* grown = Object(b);
    EXPECT_EQ(grown->value, 1234);
    EXPECT_EQ(grown->header.objectSize, kLarge);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(grown)[kLarge - 1], 0) << "grown bytes are zero";
    EXPECT_EQ(grown->header.node.object, grown);
    EXPECT_EQ(LiveList(), (std::vector<HandleValue>{c, b, a}));
    // Resizing to the current size succeeds. A size of 4, smaller than a header, is refused.
    EXPECT_EQ(HandleResize(b, kLarge), 0);
    EXPECT_EQ(HandleResize(b, 4), -1);

    ASSERT_EQ(HandleDestroy(b), 0);
    EXPECT_EQ(LiveList(), (std::vector<HandleValue>{c, a}));

    // The list operations on nodes of a list of one's own.
    HandleListNode head, tail, first, second;
    // Standalone nodes exercise the list operations: insert goes right after head, and unlink
    // rejoins its neighbours.
    HandleListInit(&head, &tail);
    HandleListInsert(&head, &first, 1, &first);
    HandleListInsert(&head, &second, 2, &second);
    EXPECT_EQ(head.next, &second);
    EXPECT_EQ(second.next, &first);
    HandleListUnlink(&second);
    EXPECT_EQ(head.next, &first);
    EXPECT_EQ(first.prev, &head);
    EXPECT_EQ(tail.prev, &first);
}

TEST_F(HandleTest, LoadCountsMarkLoadingHandlesThatStillResolve)
{
    Register(8);
    // Created with a load count of 1, so the handle is loading at once but still resolves.
    const HandleValue handle = HandleCreate(kKind, 1, -1);
    ASSERT_NE(HandleResolve(handle), nullptr) << "resolving ignores the load count";
    EXPECT_EQ(HandleIsLoading(handle), 1);
    // Raises the count to 2 and records job slot 7.
    EXPECT_EQ(HandleLoadCountUp(handle, 7), 0);
    EXPECT_EQ(Object(handle)->header.loadCount, 2);
    EXPECT_EQ(Object(handle)->header.jobSlot, 7);
    EXPECT_EQ(HandleLoadCountDown(handle), 0);
    EXPECT_EQ(HandleIsLoading(handle), 1);
    EXPECT_EQ(HandleLoadCountDown(handle), 0);
    EXPECT_EQ(HandleIsLoading(handle), 0);
    // With the count at 0, the wait returns at once.
    EXPECT_EQ(HandleWaitLoaded(handle), 0);
}

TEST_F(HandleTest, WaitingForALoadEndsWhenAnotherThreadCountsDownOrDeletes)
{
    Register(8);
    // Counted down: the wait returns 0 and the destroy frees the object.
    const HandleValue loaded = HandleCreate(kKind, 1, -1);
    std::atomic<bool> countedDown{false};
    std::thread loader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        countedDown = true;
        HandleLoadCountDown(loaded);
    });
    // Blocks until the other thread counts down about 20 ms later.
    EXPECT_EQ(HandleWaitLoaded(loaded), 0);
    EXPECT_TRUE(countedDown);
    loader.join();

    // A destroy without a job to remove waits for the count as well.
    const HandleValue waited = HandleCreate(kKind, 1, -1);
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        HandleLoadCountDown(waited);
    });
    // There is no job to remove, so the destroy waits for the count-down and then frees the
    // object.
    EXPECT_EQ(HandleDestroy(waited), 0);
    EXPECT_EQ(HandleResolve(waited), nullptr);
    finisher.join();

    // Deleted by a failing load while waited for (count-down and delete in
    // one step, so that the waiter never sees the count at 0 on a live
    // object): the waiting call gives -1 and nothing is freed twice.
    const HandleValue failed[2] = {HandleCreate(kKind, 1, -1), HandleCreate(kKind, 1, -1)};
    std::thread failing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (HandleValue handle : failed) {
            HandleLoadFailed(handle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The first failure deletes failed[0] while it is being waited for, so the wait gives -1. The
    // second failure deletes failed[1] under the pending destroy, which also returns -1.
    EXPECT_EQ(HandleWaitLoaded(failed[0]), -1);
    EXPECT_EQ(HandleDestroy(failed[1]), -1);
    failing.join();
    EXPECT_EQ(HandleLoadFailed(failed[0]), -1) << "already gone";
    // waited, failed[0] and failed[1] were deleted. Only loaded is still live.
    EXPECT_EQ(gDeleteCalls, 3);
    EXPECT_EQ(HandleManagers[kKind].liveCount, 1);
}

}  // namespace
