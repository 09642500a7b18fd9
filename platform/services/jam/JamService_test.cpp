// The Java application manager fake on its own: every generated fixture verifies with the code
// its entries expect, the property rules of a fresh installer, stages out of order, the
// creation (JAR moved, registry, notification queue), scripted values and faults.
#include "JamService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "JamFixtures.h"
#include "JamZip.h"
#include "KivJam.h"
#include "KivSignal.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Every test starts with its own host, a folder of generated fixtures and a single signal that
// serves all of its stages. Tests start a stage with `signal`, then call Finish, which moves
// virtual time on and reads the stage's code. `signals` counts the callbacks, so a test can also
// prove that none came.
struct Fixture : ::testing::Test {
  Fixture() : h(TestOptions()) {
    // Path turns this folder into "fs:/shared/fx/", so the two must change together.
    jam::WriteFixtures(h.files().root() / "shared" / "fx", "zepjams_iinstall");
    void* f = nullptr;
    EXPECT_EQ(SUCCESS, h.classes().Create(KIVCLSID_SIGNALCBFACTORY, &f));
    auto* factory = static_cast<ISignalCBFactory*>(f);
    // The signal keeps `this` as its callback data, which ties the callback to the lifetime of
    // this object.
    EXPECT_EQ(SUCCESS, ISIGNALCBFACTORY_CreateSignal(factory, OnSignal, this, &signal, &ctl));
    ISIGNALCBFACTORY_Release(factory);
  }
  ~Fixture() override {
    // Detached first, while the fixture is still whole, so that no callback can reach it later.
    // The members are destroyed after this body, so the host still exists during these releases.
    ISIGNALCTL_Detach(ctl);
    ISIGNALCTL_Release(ctl);
    ISIGNAL_Release(signal);
  }
  static void OnSignal(void* data) {
    auto* me = static_cast<Fixture*>(data);
    ++me->signals;
    // Armed again after each callback, because the same signal is passed to up to three stages in
    // a test.
    ISIGNALCTL_Enable(me->ctl);
  }
  jams_IInstall* NewInstaller() {
    void* p = nullptr;
    EXPECT_EQ(SUCCESS, h.classes().Create(jams_KIVCLSID_Install, &p));
    return static_cast<jams_IInstall*>(p);
  }
  // The buffer starts as "untouched", so a Get that fails without writing can be told from one
  // that answers "". The result code goes to `result` only when the caller asks for it.
  static std::string Get(jams_IProperty* props, const char* name, int* result = nullptr) {
    char buf[128] = "untouched";
    int r = jams_IProperty_Get(props, name, buf, sizeof buf, 0);
    if (result) *result = r;
    return buf;
  }
  // The property interface comes with a reference of its own, which the caller must release as
  // well as the installer's.
  static jams_IProperty* Props(jams_IInstall* in) {
    jams_IProperty* p = nullptr;
    EXPECT_EQ(SUCCESS, jams_IInstall_QueryInterface(in, jams_KIVIID_IProperty, &p));
    return p;
  }
  // Waits for one more signal; answers midp_status_code.
  int Finish(jams_IProperty* props) {
    int before = signals;
    // Virtual time, well past the default stage_ms of 100, so the stage has completed by the time
    // the loop returns.
    h.loop().AdvanceBy(1000);
    // Exactly one more: a missing callback and a doubled one both fail here.
    EXPECT_EQ(before + 1, signals);
    // Text that is not a number becomes 0, which matches no stage code.
    return std::atoi(Get(props, "midp_status_code").c_str());
  }
  static std::string Path(const std::string& stem, const char* ext) {
    return "fs:/shared/fx/" + stem + ext;
  }

  CheckedHost h;
  ISignal* signal = nullptr;
  ISignalCtl* ctl = nullptr;
  int signals = 0;
};

// Each stage runs only if the one before ended in 900, so `code` ends as the code of the last
// stage that ran. A fixture whose JAD gives 901, for example, skips the JAR and the creation; its
// finalCode must then be 901 too, and extended_error must read "901".
TEST_F(Fixture, EveryFixtureEndsWithItsCodeThroughTheThreeStages) {
  auto fixtures = jam::Fixtures("zepjams_iinstall");
  // Without a lower bound, an empty or shortened fixture list would let the loop pass while
  // checking little or nothing.
  ASSERT_GT(fixtures.size(), 30u);
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.stem);
    jams_IInstall* in = NewInstaller();
    jams_IProperty* props = Props(in);
    ASSERT_EQ(SUCCESS, jams_IInstall_VerifyJad(in, Path(fx.stem, ".jad").c_str(), 0, 0, signal));
    int code = Finish(props);
    EXPECT_EQ(fx.jadCode, code);
    if (code == 900) {
      ASSERT_EQ(SUCCESS, jams_IInstall_VerifyJar(in, Path(fx.stem, ".jar").c_str(), signal));
      code = Finish(props);
    }
    jams_IApp* app = nullptr;
    if (code == 900) {
      ASSERT_EQ(SUCCESS, jams_IInstall_CreateApp(in, &app, signal));
      EXPECT_EQ(nullptr, app) << "set at the completion, not before";
      code = Finish(props);
      ASSERT_NE(nullptr, app);
      jams_IApp_Release(app);
    }
    EXPECT_EQ(fx.finalCode, code);
    EXPECT_EQ(code == 900 ? "0" : std::to_string(code), Get(props, "extended_error"));
    jams_IProperty_Release(props);
    // The properties are released first; a count of 0 here then shows that the finished stages
    // kept no reference to the installer.
    EXPECT_EQ(0u, jams_IInstall_Release(in));
  }
  // The midlets created above remain registered, but only objects that someone still references
  // are counted.
  EXPECT_EQ(0, jam::LiveObjects(h));
}

// With no VerifyJad before it, there is no descriptor to compare the JAR with, so 908 has to come
// from the manifest alone.
TEST_F(Fixture, AJarVerifiedAloneFailsOnProfileAndConfiguration) {
  for (const char* stem : {"VerifyJarCase5", "VerifyJarCase6"}) {
    jams_IInstall* in = NewInstaller();
    jams_IProperty* props = Props(in);
    ASSERT_EQ(SUCCESS, jams_IInstall_VerifyJar(in, Path(stem, ".jar").c_str(), signal));
    EXPECT_EQ(908, Finish(props)) << stem;
    jams_IProperty_Release(props);
    jams_IInstall_Release(in);
  }
}

TEST_F(Fixture, FreshInstallerPropertyRules) {
  // A row applies its sets in order, then reads one property. Order matters: midp_status_code set
  // to "901" and then "900" succeeds twice, yet must read "901". Rows that differ only by a
  // cert_chain_index show that protection_domain "operator" reads back with the index and reads ""
  // without it.
  struct Row {
    std::vector<std::pair<const char*, const char*>> sets;  // value nullptr: must be refused
    const char* name;
    const char* value;
  } rows[] = {
      {{}, "installation_url", ""},
      {{{"installation_url", "fs:/~/a.jad"}}, "installation_url", "fs:/~/a.jad"},
      {{{"jad_url", nullptr}}, "jad_url", ""},
      {{{"installation_url", "fs:/~/a.jar"}}, "jar_url", "fs:/~/a.jar"},
      {{{"installation_url", "fs:/~/a.jad"}}, "jar_url", ""},
      {{{"jar_url", nullptr}}, "jar_url", ""},
      {{{"protection_domain", "unidentified_thirdparty"}},
       "protection_domain",
       "unidentified_thirdparty"},
      {{{"protection_domain", "operator"}, {"cert_chain_index", "1"}},
       "protection_domain",
       "operator"},
      {{{"protection_domain", "operator"}}, "protection_domain", ""},
      {{{"protection_domain", "unidentified_thirdparty"}}, "cert_chain_index", "0"},
      {{{"protection_domain", "manufacturer"}, {"cert_chain_index", "1"}}, "cert_chain_index", "1"},
      {{{"protection_domain", "manufacturer"}}, "cert_chain_index", "0"},
      {{}, "midp_status_code", "900"},
      {{{"midp_status_code", "901"}, {"midp_status_code", "900"}}, "midp_status_code", "901"},
      {{{"midp_status_code", "901"}}, "extended_error", "901"},
      {{{"midp_status_code", "900"}}, "extended_error", "0"},
      {{{"extended_error", nullptr}}, "extended_error", "0"},
      {{{"update_type", nullptr}}, "update_type", "0"},
      {{}, "is_delete_protected", "false"},
      {{{"is_delete_protected", "TRUE"}}, "is_delete_protected", "TRUE"},
      {{{"delete_private_data_prompt", nullptr}}, "delete_private_data_prompt", "false"},
      {{}, "category", "0"},
      {{{"need_bt_radio_on_and_discoverable", nullptr}},
       "need_bt_radio_on_and_discoverable",
       "false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new installer for each row, since a value set in one row would otherwise show up in the
    // next.
    jams_IInstall* in = NewInstaller();
    jams_IProperty* props = Props(in);
    for (const auto& [k, v] : row.sets) {
      // A Set that must be refused sends "x"; the read below then also proves that it was not
      // stored, as jad_url must still read "".
      int r = jams_IProperty_Set(props, k, v ? v : "x");
      if (v) {
        EXPECT_EQ(SUCCESS, r) << k;
      } else {
        EXPECT_NE(SUCCESS, r) << k;
      }
    }
    int r = -1;
    EXPECT_EQ(row.value, Get(props, row.name, &r));
    EXPECT_EQ(SUCCESS, r);
    jams_IProperty_Release(props);
    jams_IInstall_Release(in);
  }
}

TEST_F(Fixture, StagesRefusedOutOfOrderOrWithoutPathOrSignal) {
  jams_IInstall* in = NewInstaller();
  jams_IProperty* props = Props(in);
  // Both arguments are missing here; the later call with a good path and no signal tests the
  // signal check by itself.
  EXPECT_EQ(EBADPARM, jams_IInstall_VerifyJad(in, nullptr, 0, 0, nullptr));
  // A refused stage still changes the status: the "900" of a fresh installer must be gone.
  EXPECT_NE("900", Get(props, "midp_status_code"));
  EXPECT_EQ(EBADPARM,
            jams_IInstall_VerifyJad(in, Path("CreateApp1", ".jad").c_str(), 0, 0, nullptr));
  jams_IApp* app = nullptr;
  // Nothing has been verified on this installer, so there is neither a midlet to create nor one to
  // look up a previous version for.
  EXPECT_EQ(EBADSTATE, jams_IInstall_CreateApp(in, &app, signal));
  EXPECT_EQ(EBADSTATE, jams_IInstall_GetPreviousApp(in, &app));
  EXPECT_EQ(EFILENOEXISTS, jams_IInstall_VerifyJad(in, "fs:/shared/fx/none.jad", 0, 0, signal));
  h.loop().AdvanceBy(1000);
  EXPECT_EQ(0, signals) << "a stage that did not start raises nothing";
  jams_IProperty_Release(props);
  jams_IInstall_Release(in);
}

TEST_F(Fixture, CreationMovesTheJarRegistersTheMidletAndQueuesItsNotification) {
  jams_IInstall* in = NewInstaller();
  jams_IProperty* props = Props(in);
  // Set before CreateApp, which moves the JAR to this folder: fs:/shared/fx/IInstallQuery3_44.jar
  // must become fs:/shared/IInstallQuery3_44.jar.
  ASSERT_EQ(SUCCESS, jams_IProperty_Set(props, "custom_content_dir", "fs:/shared"));
  ASSERT_EQ(SUCCESS,
            jams_IInstall_VerifyJad(in, Path("IInstallQuery3_44", ".jad").c_str(), 0, 0, signal));
  ASSERT_EQ(900, Finish(props));
  // Not set by the test: it reads "true" because the descriptor names a notification URL, and it
  // is what makes CreateApp queue that URL.
  EXPECT_EQ("true", Get(props, "queue_status_notification"));
  ASSERT_EQ(SUCCESS,
            jams_IInstall_VerifyJar(in, Path("IInstallQuery3_44", ".jar").c_str(), signal));
  ASSERT_EQ(900, Finish(props));
  jams_IApp* app = nullptr;
  ASSERT_EQ(SUCCESS, jams_IInstall_CreateApp(in, &app, signal));
  ASSERT_EQ(900, Finish(props));
  ASSERT_NE(nullptr, app);
  jams_IProperty* appProps = nullptr;
  ASSERT_EQ(SUCCESS, jams_IApp_QueryInterface(app, jams_KIVIID_IProperty, &appProps));
  EXPECT_EQ("fs:/shared/IInstallQuery3_44.jar", Get(appProps, "jar_filename"));
  // Looks at the host's disk and not just at the property. The new file must exist and the old one
  // must be gone, which tells a move from a copy.
  EXPECT_TRUE(std::filesystem::exists(h.files().root() / "shared" / "IInstallQuery3_44.jar"));
  EXPECT_FALSE(
      std::filesystem::exists(h.files().root() / "shared" / "fx" / "IInstallQuery3_44.jar"));

  void* c = nullptr;
  // The control is created after the installation, so what it finds must come from state shared by
  // the fake's objects, not from the installer.
  ASSERT_EQ(SUCCESS, h.classes().Create(jams_KIVCLSID_AppControl, &c));
  auto* control = static_cast<jams_IAppControl*>(c);
  char url[64] = "";
  EXPECT_EQ(SUCCESS, jams_IAppControl_DequeueStatusNotification(control, url, sizeof url, 0, 0, 0));
  EXPECT_STREQ(jam::kStatusNotifyUrl, url);
  // The first call took the only URL queued, so a second one has to fail.
  EXPECT_NE(SUCCESS, jams_IAppControl_DequeueStatusNotification(control, nullptr, 0, 0, 0, 0));
  jams_IApp* found = nullptr;
  ASSERT_EQ(SUCCESS, jams_IAppControl_FindApp(control, "Unknown", "IInstallQuery3_44", &found));
  boolean equal = FALSE;
  // Compared with Equals because two handles to one midlet need not be the same pointer.
  EXPECT_EQ(SUCCESS, jams_IApp_Equals(found, app, &equal));
  EXPECT_TRUE(equal);
  EXPECT_EQ(SUCCESS, jams_IApp_Uninstall(found, 0, 0));
  jams_IApp_Release(found);
  // Cleared because the reference was just released; the null check below then shows that a failed
  // lookup hands out nothing.
  found = nullptr;
  EXPECT_NE(SUCCESS, jams_IAppControl_FindApp(control, "Unknown", "IInstallQuery3_44", &found));
  EXPECT_EQ(nullptr, found);
  jams_IAppControl_Release(control);
  jams_IProperty_Release(appProps);
  jams_IApp_Release(app);
  jams_IProperty_Release(props);
  jams_IInstall_Release(in);
  EXPECT_EQ(0, jam::LiveObjects(h));
}

TEST_F(Fixture, UpdateTypeAndPreviousAppFollowTheRegistry) {
  struct Row {
    const char* installed;  // version installed, nullptr none
    const char* update;
    int previous;
  } rows[] = {{nullptr, "0", 1}, {"1.0", "1", 0}, {"3.0", "2", 0}, {"2.0", "3", 0}};
  for (const Row& row : rows) {
    // Vendor and name must match the JAD's, since that pair identifies a midlet; only the version
    // varies.
    if (row.installed) jam::Install(h, {"Unknown", "IInstallQuery3_30", row.installed, ""});
    jams_IInstall* in = NewInstaller();
    jams_IProperty* props = Props(in);
    ASSERT_EQ(SUCCESS, jams_IInstall_VerifyJad(in, Path("IInstallQuery3_30_NewVer", ".jad").c_str(),
                                               0, 0, signal));
    ASSERT_EQ(900, Finish(props));
    EXPECT_EQ(row.update, Get(props, "update_type"));
    jams_IApp* prev = nullptr;
    EXPECT_EQ(row.previous, jams_IInstall_GetPreviousApp(in, &prev));
    // In the first row GetPreviousApp answers 1 and gives no application, so there is nothing to
    // release.
    if (prev) jams_IApp_Release(prev);
    jams_IProperty_Release(props);
    jams_IInstall_Release(in);
  }
}

TEST_F(Fixture, ScriptedValuesStagesAndCountsFire) {
  HostTest::ApplyScenarioText(h, R"([jam]
values = [{ property = "cert_chain_index", text = "00" }]
faults = [{ op = "Complete:VerifyJad", drop = true }, { op = "AddRef:IInstall", result = 1 },
          { op = "Get:midp_status_code", result = 1 }]
)");
  jams_IInstall* in = NewInstaller();
  jams_IProperty* props = Props(in);
  // A scripted value without `times` answers one Get; the next one falls back to the real rule and
  // reads "0".
  EXPECT_EQ("00", Get(props, "cert_chain_index"));
  EXPECT_EQ("0", Get(props, "cert_chain_index"));
  int r = 0;
  // The fault replaces the whole call: its result is 1 and the buffer is left as it was.
  EXPECT_EQ("untouched", Get(props, "midp_status_code", &r));
  EXPECT_EQ(1, r);
  // The script forges only the answer. The count really goes from 1 to 2, so the Release below
  // answers 1. The open property object is not part of this count, or that answer would be 2.
  EXPECT_EQ(1u, jams_IInstall_AddRef(in));
  EXPECT_EQ(1u, jams_IInstall_Release(in)) << "the real count moved";
  ASSERT_EQ(SUCCESS, jams_IInstall_VerifyJad(in, Path("CreateApp1", ".jad").c_str(), 0, 0, signal));
  h.loop().AdvanceBy(10000);
  EXPECT_EQ(0, signals) << "a dropped stage never completes";
  // Shows that all three faults matched a call; a misspelt operation name would be left over here.
  EXPECT_TRUE(h.UnfiredFaults().empty());
  jams_IProperty_Release(props);
  jams_IInstall_Release(in);
}

// A launched midlet's session: the manager's reference lasts until the kill; delegates go by
// event name and filter to the registered class; an over-release is shown in the call log.
TEST_F(Fixture, SessionsCountReferencesAndSendDelegateEventsByFilter) {
  // The name selects the test midlet's behaviour, here one that requests two URIs, "zep:1" and
  // "zep:2".
  jam::Install(h, {"Unknown", "MultipleUri", "1.0", ""});
  void* p = nullptr;
  ASSERT_EQ(SUCCESS, h.classes().Create(jams_KIVCLSID_AppControl, &p));
  auto* control = static_cast<jams_IAppControl*>(p);
  jams_IApp* app = nullptr;
  ASSERT_EQ(SUCCESS, jams_IAppControl_FindApp(control, "Unknown", "MultipleUri", &app));
  constexpr KivClsId kTaker = 0x0F00B001;
  std::vector<std::pair<KivEvent, uint16_t>> got;
  h.applets().AddHostApplet(kTaker, [&got] {
    return std::make_unique<RecordingApplet>([&got](KivEvent e, uint16_t wp, KivEventParam) {
      // Lower event codes are left out, so got.size() counts delegate events alone.
      if (e >= 0x7100) got.emplace_back(e, wp);
      return true;
    });
  });
  // One class takes all three, each with its own code, so a received code tells which delegate was
  // matched.
  JamsDelegate started = {kTaker, 0x7101}, zep = {kTaker, 0x7102}, ams = {kTaker, 0x7103};
  jams_IAppControl_SetDelegate(control, "app_started", nullptr, &started);
  jams_IAppControl_SetDelegate(control, "uri_request", "zep", &zep);
  jams_IAppControl_SetDelegate(control, "uri_request", "ams", &ams);
  ASSERT_EQ(SUCCESS, jams_IAppControl_LaunchApp(control, app, 1));
  // The launch answers before the midlet starts; its events arrive only once the loop runs.
  h.loop().AdvanceBy(10);
  ASSERT_EQ(3u, got.size());  // started, then "zep:1" and "zep:2" to the zep filter only
  EXPECT_EQ(0x7101, got[0].first);
  EXPECT_EQ(0x7102, got[1].first);
  EXPECT_EQ(0x7102, got[2].first);
  // The word parameter carries the session ID, the key for looking the session up.
  uint16_t id = got[0].second;

  jams_IAppSession* s = nullptr;
  ASSERT_EQ(SUCCESS, jams_IAppControl_GetAppSession(control, id, &s));
  EXPECT_EQ(3u, jams_IAppSession_AddRef(s)) << "the manager's, the lookup's and this one";
  EXPECT_EQ(2u, jams_IAppSession_Release(s));
  jams_IProperty* props = nullptr;
  ASSERT_EQ(SUCCESS, jams_IAppSession_QueryInterface(s, jams_KIVIID_IProperty, &props));
  // Reading uri_request consumes it: each Get takes the next URI in order, then "" once none is
  // left.
  EXPECT_EQ("zep:1", Get(props, "uri_request"));
  EXPECT_EQ("zep:2", Get(props, "uri_request"));
  EXPECT_EQ("", Get(props, "uri_request"));
  EXPECT_NE("0", Get(props, "pelk_class_id"));
  EXPECT_NE(SUCCESS, jams_IProperty_Set(props, "app_session_id", "3"));
  EXPECT_NE(SUCCESS, jams_IAppSession_HandleAlert(s)) << "no alert pending";
  EXPECT_EQ(SUCCESS, jams_IAppSession_Kill(s, signal));
  // Read before the loop runs again, because Kill must end the session at once and not when its
  // signal is raised.
  EXPECT_EQ("0", Get(props, "pelk_class_id"));
  h.loop().AdvanceBy(1000);
  EXPECT_EQ(1, signals);
  // The count was 2 before the kill, the manager's and the lookup's. Stopping the midlet took one,
  // so this Release answers 0 and `s` must not be used until it is assigned again.
  EXPECT_EQ(0u, jams_IAppSession_Release(s)) << "the kill dropped the manager's reference";
  EXPECT_EQ(std::string::npos, jam::CallsText(h).find("released while running"));

  // A client that releases what it does not own leaves a running midlet without its session.
  ASSERT_EQ(SUCCESS, jams_IAppControl_LaunchApp(control, app, 1));
  h.loop().AdvanceBy(10);
  // Each event of a launch carries its session ID, so the last one received identifies the new
  // session.
  ASSERT_EQ(SUCCESS, jams_IAppControl_GetAppSession(control, got.back().second, &s));
  // The count is 2 again, but only one reference belongs to this client. The second Release takes
  // the manager's while the midlet still runs, which the call log must report.
  jams_IAppSession_Release(s);
  jams_IAppSession_Release(s);
  EXPECT_NE(std::string::npos,
            jam::CallsText(h).find("MultipleUri session released while running"));

  jams_IProperty_Release(props);
  jams_IApp_Release(app);
  jams_IAppControl_Release(control);
}

TEST(JamZip, ReadsBackWhatItWroteAndRefusesDamage) {
  std::string zip =
      jam::ZipWrite({{"a.txt", std::string(300, 'a')}, {"META-INF/MANIFEST.MF", "K: v\n"}});
  // ZipRead answers an empty optional on failure; "?" turns that into an ordinary mismatch.
  EXPECT_EQ("K: v\n", jam::ZipRead(zip, "META-INF/MANIFEST.MF").value_or("?"));
  EXPECT_EQ(std::string(300, 'a'), jam::ZipRead(zip, "a.txt").value_or("?"));
  EXPECT_FALSE(jam::ZipRead(zip, "b.txt"));
  EXPECT_FALSE(jam::ZipRead("not a zip", "a.txt"));
  std::string damaged = zip;
  // A ZIP local header has 30 fixed bytes, followed here by the 5 of "a.txt"; with no extra field
  // the data starts at 35, and 40 is its sixth byte. XOR with a non-zero value is certain to
  // change it.
  damaged[40] ^= 0x55;  // inside a.txt's deflated bytes
  EXPECT_FALSE(jam::ZipRead(damaged, "a.txt"));
}

}  // namespace
}  // namespace pelk
