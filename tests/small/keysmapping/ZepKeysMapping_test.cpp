// zepkeysmapping in the stand-in, for what its scenarios cannot show: the oldest framework build's
// component of the test object (given the log, released with the object), and a platform that
// cannot make it.
#include <gtest/gtest.h>

#include "Classes.h"
#include "Host.h"
#include "KeysService.h"
#include "Runner.h"
#include "TestHost.h"

namespace pelk {
namespace {

constexpr KivClsId kTestObjectClass = 0x0105AE48;

TEST(KeysMapping, TheTestObjectsComponentIsGivenTheLogAndReleased) {
  CheckedHost h;
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepkeysmapping"});
  // Without a device pack naming the map file the one case fails.
  HostTest::ExpectJudged(r, 1);
  ASSERT_EQ(1u, r.cases.size());
  EXPECT_EQ(1, keys::StateOf(h)->setLogCalls);
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, keys::StateOf(h)->liveExtensions);
}

TEST(KeysMapping, AComponentThatCannotBeMadeFailsTheTestObjectsCreation) {
  CheckedHost h;
  h.classes().FailCreation(0x0101280F, 3);
  ModuleReport r = HostTest::RunJudged(h, RunRequest{"zepkeysmapping"});
  HostTest::ExpectJudged(r, 0, {"status: \"Load failed KeysMapping (0x0105ae48)\""});
  EXPECT_TRUE(r.cases.empty());
  bool failed = false;
  for (const DiagEventRecord& d : h.diagEvents()) {
    failed = failed || (d.code == 15 && d.cls == kTestObjectClass);
  }
  EXPECT_TRUE(failed) << "the framework reports the failed creation";
  HostTest::ExpectCleanEnd(h);
  EXPECT_EQ(0, keys::StateOf(h)->setLogCalls);
}

}  // namespace
}  // namespace pelk
