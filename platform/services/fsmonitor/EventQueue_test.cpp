// One watched folder: what it takes (below the folder, in the mask) and how it is read.
#include "EventQueue.h"

#include <gtest/gtest.h>

namespace pelk::fsmonitor {
namespace {

// Offers changes to a queue by hand, with no host or disk files, and reads them back in the order
// they were queued. Refused offers leave nothing behind, so the reads see just the two accepted
// files and then KIV_ENOMORE.
TEST(EventQueue, TakesChangesBelowTheFolderInTheMask) {
  EventQueue q("/sb/mod/cam/camera", "fs:/mod/cam/camera/", FS_MONITOR_CREATE | FS_MONITOR_UPDATE);
  EXPECT_TRUE(q.Offer("/sb/mod/cam/camera/a.jpg", FS_MONITOR_CREATE, 0));
  EXPECT_TRUE(q.Offer("/sb/mod/cam/camera/sub/b.jpg", FS_MONITOR_UPDATE, 12));
  // Relative to the folder this is ../camera2/c.jpg, and the leading .. rules it out; a plain text
  // prefix test would have taken it.
  EXPECT_FALSE(q.Offer("/sb/mod/cam/camera2/c.jpg", FS_MONITOR_CREATE, 0));  // a sibling
  EXPECT_FALSE(q.Offer("/sb/mod/cam/camera", FS_MONITOR_UPDATE, 0));         // the folder itself
  EXPECT_FALSE(q.Offer("/sb/mod/cam/x.jpg", FS_MONITOR_CREATE, 0));

  uint32_t bits = 0, size = 0;
  char name[128];
  ASSERT_EQ(q.Next(&bits, name, sizeof name, &size), SUCCESS);
  EXPECT_EQ(bits, FS_MONITOR_CREATE);
  EXPECT_STREQ(name, "fs:/mod/cam/camera/a.jpg");
  char tiny[8];
  EXPECT_EQ(q.Next(&bits, tiny, sizeof tiny, &size), EBADPARM);  // stays queued
  // A null bits pointer is refused before the queue is looked at, so the second event is still
  // there for the next read.
  EXPECT_EQ(q.Next(nullptr, name, sizeof name, &size), EBADPARM);
  ASSERT_EQ(q.Next(&bits, name, sizeof name, &size), SUCCESS);
  EXPECT_EQ(bits, FS_MONITOR_UPDATE);
  EXPECT_EQ(size, 12u);
  EXPECT_STREQ(name, "fs:/mod/cam/camera/sub/b.jpg");
  EXPECT_EQ(q.Next(&bits, name, sizeof name, &size), KIV_ENOMORE);
}

TEST(EventQueue, TheMaskFilters) {
  EventQueue q("/sb/d", "fs:/d", FS_MONITOR_UPDATE | 0x40);
  EXPECT_FALSE(q.Offer("/sb/d/f", FS_MONITOR_CREATE, 0));
  EXPECT_TRUE(q.Offer("/sb/d/f", FS_MONITOR_UPDATE, 0));
  EXPECT_EQ(q.size(), 1u);
}

}  // namespace
}  // namespace pelk::fsmonitor
