// The one HDF5 handle: it holds one reference, a move leaves
// H5I_INVALID_HID behind, and the last owner's close drops it.
#include "Hdf5.h"

#include <gtest/gtest.h>

using mvcopy::H5Handle;

TEST(H5Handle, MovesLeaveNothingToCloseAndTheLastOwnerCloses) {
    const hid_t id = H5Pcreate(H5P_DATASET_CREATE);
    ASSERT_GE(id, 0);
    {
        H5Handle a(id);
        H5Handle b(std::move(a));
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the point
        EXPECT_EQ(a.Get(), H5I_INVALID_HID);
        EXPECT_EQ(b.Get(), id);
        H5Handle c;
        c = std::move(b);
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        EXPECT_EQ(b.Get(), H5I_INVALID_HID);
        EXPECT_EQ(H5Iget_ref(id), 1);
        EXPECT_TRUE(a.Close());  // NOLINT(clang-analyzer-cplusplus.Move): nothing to close
    }
    EXPECT_LE(H5Iis_valid(id), 0);
    // An explicit close reports HDF5's refusal of an id that is no more.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    H5Handle stale(id);
    EXPECT_FALSE(stale.Close());
    EXPECT_EQ(stale.Get(), H5I_INVALID_HID);
}
