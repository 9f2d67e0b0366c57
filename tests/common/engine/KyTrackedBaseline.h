#pragma once
// For the test folders that link the engine: a scope that must free every
// tracked block it allocates.
#include <gtest/gtest.h>

#include <cstdint>

#include "memory/KyMemory.h"

namespace KyTest {

// Every tracked block freed by the end of the scope: the test fails otherwise.
class TrackedBaseline {
public:
    TrackedBaseline() : bytes_(KyLib::TrackedAllocBytesQuery()), blocks_(KyLib::TrackedAllocCountQuery()) {}
    ~TrackedBaseline()
    {
        EXPECT_EQ(KyLib::TrackedAllocBytesQuery(), bytes_);
        EXPECT_EQ(KyLib::TrackedAllocCountQuery(), blocks_);
    }
    TrackedBaseline(const TrackedBaseline&) = delete;
    TrackedBaseline& operator=(const TrackedBaseline&) = delete;

private:
    uint64_t bytes_;
    int blocks_;
};

}  // namespace KyTest
