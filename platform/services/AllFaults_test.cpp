// Every operation of every fake's fault script, scripted from a scenario with every kind a fault
// entry can give: a kind the operation's list declares lands in that fake's script as a rule of
// that operation and kind, and a run that never calls it is told so, naming the scenario's file
// and line; any other kind is refused at load, naming the file, the line, the key and the
// operation. Then faults scripted on operations driven through the interfaces the modules use
// must fire, and no fake may act on a kind its list does not declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AllFaultsDrive.h"
#include "Applets.h"
#include "CameraService.h"
#include "FaultScript.h"
#include "Files.h"
#include "FmService.h"
#include "Host.h"
#include "KivCamera.h"
#include "KivClipboard.h"
#include "KivDisplay.h"
#include "KivFile.h"
#include "KivMedia.h"
#include "KivRingerMgr.h"
#include "KivShell.h"
#include "Loop.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Every scripted rule of every fake, as "NAME/OP:SUB KIND".
std::vector<std::string> Armed(const Host& h) {
  std::vector<std::string> out;
  for (const std::string& name : h.ScriptedServices()) {
    const kit::FaultScriptBase* s = h.FaultsOf(name);
    for (const kit::FaultRule& r : s->rules()) {
      out.push_back(name + "/" + s->ops().Name(r.op) + (r.sub.empty() ? "" : ":" + r.sub) + " " +
                    kit::FaultKindKey(r.kind));
    }
  }
  return out;
}

// The kinds a `faults` entry can give, and how it gives each.
struct KindEntry {
  kit::FaultKind kind;
  const char* keys;
};
constexpr KindEntry kKinds[] = {
    {kit::FaultKind::kResult, "result = 9"},
    {kit::FaultKind::kDelay, "delay = 5"},
    {kit::FaultKind::kDrop, "drop = true"},
    {kit::FaultKind::kInCall, "in_call = true"},
    {kit::FaultKind::kOutput, "result = 0, output = 3"},
    {kit::FaultKind::kNoEffect, "no_effect = true"},
};

// Every fake's script that a scenario section scripts by its `faults` key (the host's own
// "ledger" and "classes" are scripted by other [platform] keys).
std::vector<std::string> SectionScripts(const Host& h) {
  std::vector<std::string> out;
  for (const std::string& name : h.ScriptedServices()) {
    if (name != "ledger" && name != "classes") out.push_back(name);
  }
  return out;
}

class AllFaults : public HostTest {
 protected:
  // Every fake's acts on a kind its operation list does not declare, so far.
  std::vector<std::string> Undeclared() const {
    std::vector<std::string> out;
    for (const std::string& name : h.ScriptedServices()) {
      for (std::string& l : h.FaultsOf(name)->Undeclared()) out.push_back(std::move(l));
    }
    return out;
  }
};

TEST_F(AllFaults, EachOperationTakesTheKindsItsListDeclaresAndRefusesTheRest) {
  const std::vector<std::string> sections = ScenarioSectionNames();
  const std::vector<std::string> fakes = SectionScripts(h);
  ASSERT_GE(fakes.size(), 20u);
  int armed = 0, refused = 0;
  for (const std::string& name : fakes) {
    kit::FaultScriptBase* script = h.FaultsOf(name);
    ASSERT_NE(script, nullptr) << name;
    EXPECT_NE(std::find(sections.begin(), sections.end(), name), sections.end())
        << "the fake '" << name << "' has a fault script but no scenario section";
    for (size_t op = 0; op < script->ops().size(); ++op) {
      const std::string opName = script->ops().Name(static_cast<int>(op));
      for (const KindEntry& k : kKinds) {
        const std::string key = kit::FaultKindKey(k.kind);
        SCOPED_TRACE(name + "/" + opName + " " + key);
        const std::string text = "description = \"one fault\"\n[" + name + "]\nfaults = [\n" +
                                 "  { op = \"" + opName + ":7\", call = 2, " + k.keys + " }]\n";
        Scenario sc;
        ScenarioErrors errors;
        const bool loaded = sc.LoadText(text, "every.toml", errors);
        if (!script->ops().Takes(static_cast<int>(op), static_cast<unsigned>(k.kind))) {
          // Refused at load, at the entry's line, naming the key, the operation and the kind.
          ASSERT_FALSE(loaded);
          ASSERT_EQ(errors.list().size(), 1u);
          EXPECT_EQ(errors.list().front(),
                    "every.toml:4: key '" + key + "': operation " + opName + " of [" + name +
                        "] cannot take kind " + key + " (it takes " +
                        kit::FaultKindKeys(script->ops().Kinds(static_cast<int>(op))) + ")");
          ++refused;
          continue;
        }
        ASSERT_TRUE(loaded) << errors.list().front();
        sc.Apply(h, errors);
        ASSERT_TRUE(errors.empty()) << errors.list().front();
        // Exactly this rule, in this fake's script, for this operation, sub-key and kind.
        EXPECT_EQ(Armed(h), std::vector<std::string>{name + "/" + opName + ":7 " + key});
        // Never called: the judge names the scenario entry, the fake and the operation.
        const std::vector<std::string> unfired = h.UnfiredFaults();
        ASSERT_EQ(unfired.size(), 1u);
        EXPECT_EQ(unfired[0], "every.toml:4: [" + name + "] fault on '" + opName + ":7' (call 2, " +
                                  kit::FaultKindName(k.kind) + ") never fired");
        script->Clear();
        ++armed;
      }
    }
  }
  EXPECT_GT(armed, 250);
  EXPECT_GT(refused, 1000);
}

// A fake that acts on a kind its list does not declare is named, with the kinds; asking about a
// declared kind is not.
TEST(FaultKinds, AFakeActingOnAnUndeclaredKindIsNamed) {
  kit::FaultScript<FmOp> s;
  s.SetName("fm");
  s.Next(FmOp::kSetStation, {}, static_cast<unsigned>(kit::FaultKind::kResult));
  EXPECT_TRUE(s.Undeclared().empty());
  s.Next(FmOp::kGetBandRange, {}, kit::FaultKind::kDelay | kit::FaultKind::kResult);
  s.NextAll(FmOp::kGetBandRange, {}, static_cast<unsigned>(kit::FaultKind::kEvent));
  EXPECT_EQ(s.Undeclared(), std::vector<std::string>{"[fm] 'GetBandRange' acts on delay, event, "
                                                     "which its operation list does not declare"});
}

}  // namespace

namespace {

// The platform's own points (files, sends, display clones, early events).
std::vector<DrivenFault> PlatformCases() {
  constexpr KivClsId kFixture = 0x0F000001;
  auto manager = [](Host& host) {
    EXPECT_TRUE(host.files().Place("fs:/shared/a.txt", "hello", ""));
    EXPECT_TRUE(host.files().Place("fs:/shared/b.txt", "other", ""));
    IFileMgr* fm = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_FILEMGR, reinterpret_cast<void**>(&fm)),
              SUCCESS);
    return fm;
  };
  // The file's bytes read through the file manager from its start.
  auto content = [](IFileMgr* fm, const char* path) {
    IFile* f = IFILEMGR_OpenFile(fm, path, _OFM_READ);
    if (!f) return std::string("(no file)");
    char buf[64] = {};
    int32_t n = IFILE_Read(f, buf, sizeof buf);
    IFILE_Release(f);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  // A case on "fs:/shared/a.txt" holding "hello" (and "b.txt" holding "other").
  auto file = [&](const char* name, const char* faults, std::function<void(IFileMgr*)> drive) {
    return DrivenFault{name, std::string("[platform]\nfaults = [") + faults + "]\n",
                       [manager, drive](Host& host) {
                         IFileMgr* fm = manager(host);
                         ASSERT_NE(fm, nullptr);
                         drive(fm);
                         IFILEMGR_Release(fm);
                       }};
  };
  return {
      file("a refused open that leaves no error",
           R"({ op = "FileOpen:fs:/shared/a.txt", result = 0 })",
           [=](IFileMgr* fm) {
             EXPECT_EQ(IFILEMGR_OpenFile(fm, "fs:/shared/nothere", _OFM_READ), nullptr);
             EXPECT_NE(IFILEMGR_GetLastError(fm), SUCCESS);
             EXPECT_EQ(IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READ), nullptr);
             EXPECT_EQ(IFILEMGR_GetLastError(fm), SUCCESS);
             EXPECT_EQ(content(fm, "fs:/shared/a.txt"), "hello");  // the next open works
           }),
      file("a read-write open that truncates",
           R"({ op = "FileOpen:fs:/shared/a.txt", no_effect = true })",
           [=](IFileMgr* fm) {
             // A read-only open is not what the fault is about: it neither counts nor acts.
             EXPECT_EQ(content(fm, "fs:/shared/a.txt"), "hello");
             IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READWRITE);
             ASSERT_NE(f, nullptr);
             IFILE_Release(f);
             EXPECT_EQ(content(fm, "fs:/shared/a.txt"), "");
           }),
      file("a short read", R"({ op = "FileRead:fs:/shared/a.txt", result = 2 })",
           [=](IFileMgr* fm) {
             EXPECT_EQ(content(fm, "fs:/shared/b.txt"), "other");
             IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READ);
             ASSERT_NE(f, nullptr);
             char buf[16] = {};
             EXPECT_EQ(IFILE_Read(f, buf, 5), 2);
             EXPECT_EQ(std::string(buf), "he");
             EXPECT_EQ(IFILE_Read(f, buf, 5), 3);  // the rest comes with the next read
             EXPECT_EQ(std::string(buf, 3), "llo");
             IFILE_Release(f);
           }),
      file("a lost position", R"({ op = "FileSeek:fs:/shared/a.txt", no_effect = true })",
           [](IFileMgr* fm) {
             IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READ);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(IFILE_Seek(f, _SEEK_START, 3), SUCCESS);
             char buf[16] = {};
             EXPECT_EQ(IFILE_Read(f, buf, 5), 5);
             EXPECT_EQ(std::string(buf), "hello");
             EXPECT_EQ(IFILE_Seek(f, _SEEK_START, 3), SUCCESS);  // once only
             EXPECT_EQ(IFILE_Read(f, buf, 5), 2);
             IFILE_Release(f);
           }),
      file("a short write", R"({ op = "FileWrite:fs:/shared/a.txt", result = 1 })",
           [=](IFileMgr* fm) {
             IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/a.txt", _OFM_READWRITE);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(IFILE_Write(f, "HE", 2), 1u);
             IFILE_Release(f);
             EXPECT_EQ(content(fm, "fs:/shared/a.txt"), "Hello");
           }),
      file("a refused removal that leaves no error", R"({ op = "FileManager:Remove", result = 0 })",
           [=](IFileMgr* fm) {
             EXPECT_EQ(IFILEMGR_Test(fm, "fs:/shared/nothere"), EFILENOEXISTS);
             EXPECT_EQ(IFILEMGR_Remove(fm, "fs:/shared/a.txt"), SUCCESS);
             EXPECT_EQ(IFILEMGR_GetLastError(fm), SUCCESS);
             EXPECT_EQ(content(fm, "fs:/shared/a.txt"), "hello");
           }),
      {"a failed send, a failed clone and an early event",
       R"([platform]
faults = [{ op = "SendEvent:0x0F000001", result = 0 },
          { op = "DisplayClone", call = 2, result = 2 },
          { op = "EarlyEvent:0x0F000001", result = 0x7123 }]
)",
       [](Host& host) {
         // The applet gets the scripted event before its start event, once.
         ASSERT_EQ(host.applets().Start(kFixture, 0, "idle"), SUCCESS);
         host.loop().RunUntilIdle();
         std::vector<KivEvent> first;
         for (const AppletEvent& e : host.applets().EventsTo(kFixture)) first.push_back(e.evt);
         ASSERT_GE(first.size(), 2u);
         EXPECT_EQ(first[0], 0x7123);
         EXPECT_EQ(first[1], EVT_APP_START);
         // The first send to the applet answers FALSE and delivers nothing; the next one is
         // delivered.
         EXPECT_EQ(ISHELL_SendEvent(host.shell(), kFixture, 0x7124, 0, 0), FALSE);
         EXPECT_EQ(HostTest::EventCount(host, kFixture, 0x7124), 0);
         ISHELL_SendEvent(host.shell(), kFixture, 0x7124, 0, 0);
         EXPECT_EQ(HostTest::EventCount(host, kFixture, 0x7124), 1);
         // The second clone fails with the scripted result and makes nothing.
         IDisplay* d = nullptr;
         ASSERT_EQ(
             ISHELL_CreateInstance(host.shell(), KIVCLSID_DISPLAY, reinterpret_cast<void**>(&d)),
             SUCCESS);
         IDisplay* one = nullptr;
         IDisplay* two = reinterpret_cast<IDisplay*>(&d);
         EXPECT_EQ(IDISPLAY_Clone(d, &one), SUCCESS);
         EXPECT_EQ(IDISPLAY_Clone(d, &two), 2);
         EXPECT_EQ(two, nullptr);
         if (one) IDISPLAY_Release(one);
         IDISPLAY_Release(d);
       }},
  };
}

}  // namespace

// The first group: the platform's own points, the clipboard, and single operations of the
// camera, media and ringer fakes.
DriveGroup DriveGroupCore() {
  auto clipboard = [](Host& host) {
    IClipboard* c = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_CLIPBOARD, reinterpret_cast<void**>(&c)),
              SUCCESS);
    return c;
  };
  std::vector<DrivenFault> cases = {
      {"clipboard SetData result", "[clipboard]\nfaults = [{ op = \"SetData:a\", result = 5 }]\n",
       [&](Host& host) {
         IClipboard* c = clipboard(host);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(ICLIPBOARD_SetData(c, "a", "xy", 2), 5);
         int size = 0;
         EXPECT_NE(ICLIPBOARD_GetData(c, "a", nullptr, &size), SUCCESS);  // nothing kept
         ICLIPBOARD_Release(c);
       }},
      {"clipboard SetData no_effect",
       "[clipboard]\nfaults = [{ op = \"SetData\", no_effect = true }]\n",
       [&](Host& host) {
         IClipboard* c = clipboard(host);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(ICLIPBOARD_SetData(c, "a", "xy", 2), SUCCESS);
         int size = 0;
         EXPECT_NE(ICLIPBOARD_GetData(c, "a", nullptr, &size), SUCCESS);
         ICLIPBOARD_Release(c);
       }},
      {"clipboard Clear no_effect",
       "[clipboard]\nfaults = [{ op = \"Clear\", no_effect = true }]\n",
       [&](Host& host) {
         IClipboard* c = clipboard(host);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(ICLIPBOARD_SetData(c, "a", "xy", 2), SUCCESS);
         ICLIPBOARD_Clear(c);
         char buf[8] = {};
         int size = sizeof buf;
         EXPECT_EQ(ICLIPBOARD_GetData(c, "a", buf, &size), SUCCESS);  // the item stayed
         EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), "xy");
         ICLIPBOARD_Release(c);
       }},
      {"clipboard GetData result", "[clipboard]\nfaults = [{ op = \"GetData\", result = 3 }]\n",
       [&](Host& host) {
         IClipboard* c = clipboard(host);
         ASSERT_NE(c, nullptr);
         int size = 0;
         EXPECT_EQ(ICLIPBOARD_GetData(c, "a", nullptr, &size), 3);
         ICLIPBOARD_Release(c);
       }},
      {"camera SetParm no_effect",
       "[camera]\nfaults = [{ op = \"SetParm:" + std::to_string(CAM_PARM_SIZE) +
           "\", no_effect = true }]\n",
       [&](Host& host) {
         ICamera* cam = nullptr;
         ASSERT_EQ(
             ISHELL_CreateInstance(host.shell(), KIVCLSID_CAMERA, reinterpret_cast<void**>(&cam)),
             SUCCESS);
         KivCameraSize before{}, wanted{64, 48}, after{};
         ASSERT_EQ(
             ICAMERA_GetParm(cam, CAM_PARM_SIZE, reinterpret_cast<intptr_t*>(&before), nullptr),
             SUCCESS);
         ASSERT_FALSE(before.cx == wanted.cx && before.cy == wanted.cy);
         EXPECT_EQ(ICAMERA_SetParm(cam, CAM_PARM_SIZE, reinterpret_cast<intptr_t>(&wanted), 0),
                   SUCCESS);
         ASSERT_EQ(
             ICAMERA_GetParm(cam, CAM_PARM_SIZE, reinterpret_cast<intptr_t*>(&after), nullptr),
             SUCCESS);
         EXPECT_EQ(after.cx, before.cx);  // nothing was set
         EXPECT_EQ(after.cy, before.cy);
         // The next set works.
         EXPECT_EQ(ICAMERA_SetParm(cam, CAM_PARM_SIZE, reinterpret_cast<intptr_t>(&wanted), 0),
                   SUCCESS);
         ASSERT_EQ(
             ICAMERA_GetParm(cam, CAM_PARM_SIZE, reinterpret_cast<intptr_t*>(&after), nullptr),
             SUCCESS);
         EXPECT_EQ(after.cx, 64);
         ICAMERA_Release(cam);
       }},
      {"media Play, Pause and Resume no_effect",
       "[media]\nfaults = [{ op = \"Play\", no_effect = true },\n"
       "          { op = \"Pause\", no_effect = true },\n"
       "          { op = \"Resume\", call = 2, no_effect = true }]\n",
       [&](Host& host) {
         ASSERT_TRUE(host.files().Place("fs:/shared/a.awb", "pelk-media\nduration_ms 3000\n"));
         IMedia* m = nullptr;
         ASSERT_EQ(
             ISHELL_CreateInstance(host.shell(), KIVCLSID_MEDIAAWB, reinterpret_cast<void**>(&m)),
             SUCCESS);
         KivMediaData md{MMD_FILE_NAME, const_cast<char*>("fs:/shared/a.awb"), 0};
         ASSERT_EQ(IMEDIA_SetMediaData(m, &md), SUCCESS);
         boolean changing = FALSE;
         EXPECT_EQ(IMEDIA_Play(m), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_READY);  // it never started
         // Counted over calls that would act: a refused Resume is not one.
         EXPECT_EQ(IMEDIA_Resume(m), EBADSTATE);
         EXPECT_EQ(IMEDIA_Play(m), SUCCESS);
         host.loop().AdvanceBy(100);
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_PLAY);
         EXPECT_EQ(IMEDIA_Pause(m), SUCCESS);
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_PLAY);  // still playing
         EXPECT_EQ(IMEDIA_Pause(m), SUCCESS);
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_PLAY_PAUSE);
         EXPECT_EQ(IMEDIA_Resume(m), SUCCESS);  // the first Resume that would act
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_PLAY);
         EXPECT_EQ(IMEDIA_Pause(m), SUCCESS);
         EXPECT_EQ(IMEDIA_Resume(m), SUCCESS);  // the second: no effect
         EXPECT_EQ(IMEDIA_GetState(m, &changing), MM_STATE_PLAY_PAUSE);
         IMEDIA_Stop(m);
         IMEDIA_Release(m);
       }},
      {"ringer Remove no_effect",
       "[ringer]\nringers = [{ name = \"Bell\", file = \"bell.mid\" }]\n"
       "faults = [{ op = \"Remove\", no_effect = true }]\n",
       [&](Host& host) {
         IRingerMgr* r = nullptr;
         ASSERT_EQ(
             ISHELL_CreateInstance(host.shell(), KIVCLSID_RINGERMGR, reinterpret_cast<void**>(&r)),
             SUCCESS);
         KivRingerInfo info{};
         ASSERT_EQ(IRINGERMGR_EnumStart(r), SUCCESS);
         ASSERT_TRUE(IRINGERMGR_EnumNext(r, &info));
         const uint32_t id = info.id;
         EXPECT_EQ(IRINGERMGR_Remove(r, id + 100), ENOSUCH);  // refused: not counted
         EXPECT_EQ(IRINGERMGR_Remove(r, id), SUCCESS);
         EXPECT_EQ(IRINGERMGR_GetInfo(r, id, &info), SUCCESS);  // it stayed
         EXPECT_EQ(IRINGERMGR_Remove(r, id), SUCCESS);
         EXPECT_EQ(IRINGERMGR_GetInfo(r, id, &info), ENOSUCH);
         IRINGERMGR_Release(r);
       }},
  };
  for (DrivenFault& c : PlatformCases()) cases.push_back(std::move(c));
  return DriveGroup{{"platform", "clipboard"}, std::move(cases)};
}

namespace {

// Every fake/operation a rule of a case's scenario scripts ("NAME/OP").
std::vector<std::string> ScriptedOps(Host& host, const DrivenFault& c) {
  HostTest::ApplyScenarioText(host, "description = \"driven\"\n" + c.scenario);
  std::vector<std::string> out;
  for (const std::string& name : host.ScriptedServices()) {
    kit::FaultScriptBase* s = host.FaultsOf(name);
    for (const kit::FaultRule& r : s->rules()) out.push_back(name + "/" + s->ops().Name(r.op));
    s->Clear();
  }
  return out;
}

constexpr int kGroups = 5;

class DrivenFaults : public AllFaults, public ::testing::WithParamInterface<int> {
 public:
  static DriveGroup Group(int i) {
    switch (i) {
      case 0:
        return DriveGroupCore();
      case 1:
        return DriveGroupA();
      case 2:
        return DriveGroupB();
      case 3:
        return DriveGroupC();
      default:
        return DriveGroupD();
    }
  }
};

// Each case of the group fires every fault it scripts, acting as its kind says, and no fake acts
// on an undeclared kind meanwhile; every operation of the group's fakes that takes a kind is
// scripted by some case of some group.
TEST_P(DrivenFaults, EveryScriptedFaultFiresAndEveryOperationIsDriven) {
  const DriveGroup group = Group(GetParam());
  for (const DrivenFault& c : group.cases) {
    SCOPED_TRACE(c.name);
    Host& host = Fresh();
    ApplyScenarioText(host, "description = \"driven\"\n" + c.scenario);
    ASSERT_FALSE(Armed(host).empty()) << "the case scripts no fault";
    c.drive(host);
    EXPECT_EQ(host.UnfiredFaults(), std::vector<std::string>{});
    EXPECT_EQ(Undeclared(), std::vector<std::string>{});
  }
  std::vector<std::string> scripted;
  for (int g = 0; g < kGroups; ++g) {
    for (const DrivenFault& c : Group(g).cases) {
      for (std::string& op : ScriptedOps(Fresh(), c)) scripted.push_back(std::move(op));
    }
  }
  std::vector<std::string> undriven;
  for (const std::string& name : group.fakes) {
    const kit::FaultScriptBase* s = h.FaultsOf(name);
    ASSERT_NE(s, nullptr) << name;
    for (size_t op = 0; op < s->ops().size(); ++op) {
      // An operation that takes no kind a `faults` entry gives is refused at load (events are
      // scripted by their own keys).
      const unsigned kinds = s->ops().Kinds(static_cast<int>(op));
      if ((kinds & ~static_cast<unsigned>(kit::FaultKind::kEvent)) == 0) continue;
      const std::string id = name + "/" + s->ops().Name(static_cast<int>(op));
      if (std::find(scripted.begin(), scripted.end(), id) == scripted.end()) undriven.push_back(id);
    }
  }
  EXPECT_EQ(undriven, std::vector<std::string>{});
}

// Every fake with a fault script a scenario's `faults` key scripts is answered for by exactly one
// group.
TEST_F(AllFaults, EveryFakeIsInOneDrivenGroup) {
  std::vector<std::string> named;
  for (int g = 0; g < kGroups; ++g) {
    for (const std::string& f : DrivenFaults::Group(g).fakes) named.push_back(f);
  }
  std::vector<std::string> fakes = SectionScripts(h);
  std::sort(fakes.begin(), fakes.end());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, fakes);
}

INSTANTIATE_TEST_SUITE_P(Groups, DrivenFaults, ::testing::Range(0, kGroups),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("Core")
                                               : std::string(1, 'A' + i.param - 1);
                         });

// The typed script of a fake, found by name, is the one a scenario's rules land in; a script of
// another operation list is not handed out as this one.
TEST_F(AllFaults, TypedScriptsAreFoundByNameAndListOnly) {
  kit::FaultScriptBase* fm = h.FaultsOf("fm");
  ASSERT_NE(fm, nullptr);
  kit::FaultScript<FmOp>* typed = kit::Typed<FmOp>(fm);
  ASSERT_EQ(typed, fm);
  EXPECT_EQ(kit::Typed<CameraOp>(fm), nullptr);
  EXPECT_EQ(kit::Typed<FmOp>(h.FaultsOf("camera")), nullptr);
  EXPECT_EQ(h.FaultsOf("no such fake"), nullptr);
  typed->Fail(FmOp::kGetRawData, 0);
  ASSERT_EQ(h.UnfiredFaults().size(), 1u);
  EXPECT_NE(h.UnfiredFaults()[0].find("[fm] fault on 'GetRawData'"), std::string::npos);
  typed->Clear();
}

}  // namespace
}  // namespace pelk
