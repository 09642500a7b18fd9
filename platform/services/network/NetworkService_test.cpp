// The network object in a host: linger and handlers kept in the shared state, the scripted QoS
// answer, refused registrations, and faults scripted per registration direction.
#include "NetworkService.h"

#include <gtest/gtest.h>

#include <fstream>

#include "KivError.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Drives the network object through its INETWORK calls and checks both the answers and the shared
// state behind them. NetworkHost builds a host with just this service, applies the scenario text
// before creating the object, and releases the object before the host is checked for a clean end.
// The last test loads a scenario file without a host, to check the schema alone.
void Handler(void*, int, uint32_t) {}

struct NetworkHost {
  explicit NetworkHost(const std::string& scenario) : opts(Options()), host(opts) {
    if (!scenario.empty()) HostTest::ApplyScenarioText(host, scenario);
    EXPECT_EQ(ISHELL_CreateInstance(host.shell(), KIVCLSID_NETWORK, &net), SUCCESS);
  }
  ~NetworkHost() {
    // Released before the check below, so the object is no longer held when the host is examined.
    if (net) INETWORK_Release(net);
    HostTest::ExpectCleanEnd(host);
  }
  static Host::Options Options() {
    Host::Options o = TestOptions();
    o.services = {NetworkRegistration()};
    AddServiceSections(o.services);
    return o;
  }
  // Declared before host, because members are built in this order and host is constructed from it.
  Host::Options opts;
  CheckedHost host;
  INetwork* net = nullptr;
};

TEST(Network, KeepsLingerAndHandlersAndAnswersTheQoSQuery) {
  NetworkHost h("");
  ASSERT_NE(h.net, nullptr);
  EXPECT_EQ(INETWORK_SetLinger(h.net, 300, 0), SUCCESS);
  EXPECT_EQ(network::StateOf(h.host)->lingerSecs, 300);
  int user = 0;
  // Registering without a handler is refused and must leave no entry behind.
  EXPECT_EQ(INETWORK_OnEvent(h.net, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, &user, 1), EBADPARM);
  EXPECT_TRUE(network::StateOf(h.host)->handlers.empty());
  EXPECT_EQ(INETWORK_OnEvent(h.net, NETWORK_EVENT_QOS_AWARE_UNAWARE, Handler, &user, 1), SUCCESS);
  EXPECT_EQ(network::StateOf(h.host)->handlers.size(), 1u);
  EXPECT_EQ(INETWORK_OnEvent(h.net, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, &user, 0), SUCCESS);
  // The repeated removal is deliberate: removing an absent pair must still succeed.
  EXPECT_EQ(INETWORK_OnEvent(h.net, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, &user, 0), SUCCESS);
  EXPECT_TRUE(network::StateOf(h.host)->handlers.empty());
  boolean aware = FALSE;
  EXPECT_EQ(INETWORK_IsQoSAware(h.net, &aware), SUCCESS);
  EXPECT_TRUE(aware);
}

TEST(Network, ScenarioSetsTheAnswerAndFaultsPerDirection) {
  // The deregister fault does not touch registration. The IsQoSAware fault names call 2, so the
  // first query gives the scenario's false and the second answers 538.
  NetworkHost h(
      "[network]\nqos_aware = false\nfaults = [{ op = \"OnEvent:deregister\", result = 1 },"
      " { op = \"IsQoSAware\", call = 2, result = 538 }]\n");
  ASSERT_NE(h.net, nullptr);
  int user = 0;
  EXPECT_EQ(INETWORK_OnEvent(h.net, NETWORK_EVENT_QOS_AWARE_UNAWARE, Handler, &user, 1), SUCCESS);
  EXPECT_EQ(INETWORK_OnEvent(h.net, NETWORK_EVENT_QOS_AWARE_UNAWARE, nullptr, &user, 0), 1);
  EXPECT_EQ(network::StateOf(h.host)->handlers.size(), 1u) << "a refused removal keeps it";
  // Starts as the opposite of the expected answer, so the check fails if nothing is written.
  boolean aware = TRUE;
  EXPECT_EQ(INETWORK_IsQoSAware(h.net, &aware), SUCCESS);
  EXPECT_FALSE(aware);
  EXPECT_EQ(INETWORK_IsQoSAware(h.net, &aware), 538);
}

TEST(Network, AnUnknownOperationIsRefused) {
  auto opts = NetworkHost::Options();
  auto dir = opts.outDir / "bad";
  std::filesystem::create_directories(dir);
  // Connect is not among the operations in PELK_NETWORK_OPS, so loading must report an error.
  std::ofstream(dir / "s.toml") << "[network]\nfaults = [{ op = \"Connect\", result = 1 }]\n";
  Scenario sc;
  ScenarioErrors errors;
  sc.Load(dir / "s.toml", errors);
  EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace pelk
