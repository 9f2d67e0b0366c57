// SoftImage handles: the kind's registration and the release of the images
// of the handles it deletes.
#include <gtest/gtest.h>

#include "graphics/KySoftImage.h"
#include "memory/KyMemory.h"

namespace {

using namespace KyLib;

int NewSoftImage()
{
    // The handle is created first and then resolved, and the object's image is made 16 x 8 in
    // XRGB8. A failure at either step returns -1.
    const int handle = HandleCreate(HandleKindSoftImage, 0, -1);
    if (handle < 0) return -1;
    auto* object = static_cast<SoftImageObject*>(HandleResolve(handle));
    return BaseImageCreateXrgb8(16, 8, &object->image) < 0 ? -1 : handle;
}

TEST(SoftImage, UnregisteringDeletesTheImagesAndRegisteringAgainContinuesTheCheckValues)
{
    const int before = TrackedAllocCountQuery();
    ASSERT_EQ(RegisterSoftImageKind(), 0);
    // The kind can be registered only once until it is unregistered.
    EXPECT_EQ(RegisterSoftImageKind(), -1);
    int handles[3];
    for (int& h : handles) ASSERT_GE(h = NewSoftImage(), 0);
    EXPECT_NE(static_cast<SoftImageObject*>(HandleResolve(handles[0]))->image.pixels, nullptr);

    // Unregistering deletes every live handle of the kind and frees their images, so the tracked
    // allocation count is back to its starting value.
    EXPECT_EQ(UnregisterSoftImageKind(), 0);
    EXPECT_EQ(UnregisterSoftImageKind(), -1);
    for (int h : handles) EXPECT_EQ(HandleResolve(h), nullptr);
    EXPECT_EQ(TrackedAllocCountQuery(), before);

    ASSERT_EQ(RegisterSoftImageKind(), 0);
    const int again = NewSoftImage();
    ASSERT_GE(again, 0);
    // Check values continue after re-registering: the new handle's value is the last old one plus
    // 1, modulo kHandleCheckWrap.
    EXPECT_EQ(HandleValueCheck(again), (HandleValueCheck(handles[2]) + 1) % kHandleCheckWrap);
    EXPECT_EQ(HandleValueKind(again), HandleKindSoftImage);

    ASSERT_GE(NewSoftImage(), 0);
    // DeleteAllSoftImages removes the live handles but keeps the kind registered, so the later
    // unregister still returns 0.
    EXPECT_EQ(DeleteAllSoftImages(), 0);
    EXPECT_EQ(HandleResolve(again), nullptr);
    EXPECT_EQ(HandleManagers[HandleKindSoftImage].liveCount.load(), 0);
    EXPECT_EQ(UnregisterSoftImageKind(), 0);
    EXPECT_EQ(TrackedAllocCountQuery(), before);
}

}  // namespace
