// Scripted faults of the web object and the form widgets as the document widget module meets
// them through a scenario: a picture whose response is an error status is not read, a request
// that is never answered is cancelled when the document goes, a control whose widget cannot be
// made is left out while the next ones are made. Each fault must fire and the module must give
// back every block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DocModel.h"
#include "FormWidgets.h"
#include "Host.h"
#include "KivWidget.h"
#include "Ledger.h"
#include "Loader.h"
#include "Scenario.h"
#include "TestHost.h"
#include "WebService.h"

namespace pelk {
namespace {

constexpr KivClsId kDocWidget = 0x0102DD32u;

class WebInDocument : public ::testing::Test {
 protected:
  // Applies the scenario, then shows the page in a new document widget.
  void Show(const std::string& scenario, const char* page) {
    HostTest::ApplyScenarioText(h, scenario);
    void* obj = nullptr;
    ASSERT_EQ(ISHELL_CreateInstance(h.shell(), kDocWidget, &obj), 0);
    w = static_cast<IWidget*>(obj);
    WExtent e{120, 80};
    IWIDGET_SetExtent(w, &e);
    IModel* m = nullptr;
    ASSERT_EQ(IWIDGET_GetModel(w, KIVIID_DOCMODEL, &m), 0);
    auto* model = reinterpret_cast<IDocModel*>(m);
    int32_t n = 0;
    ASSERT_EQ(IDOCMODEL_Write(model, page, static_cast<int32_t>(strlen(page)), &n), 0);
    IDOCMODEL_Write(model, nullptr, 0, nullptr);
    IMODEL_Release(m);
    h.loop().RunUntilIdle();
  }
  void TearDown() override {
    if (w) IWIDGET_Release(w);
    h.loop().RunUntilIdle();
    h.loader().UnloadAll();
    EXPECT_TRUE(h.ledger().Live("docwidget").empty()) << h.ledger().Report("docwidget");
  }
  web::WebService& Web() { return web::WebOf(h); }
  CheckedHost h;
  IWidget* w = nullptr;
};

TEST_F(WebInDocument, AnErrorStatusIsNotReadAsAPicture) {
  Show(R"([web]
pages = [{ url = "http://h/p.png", content_type = "image/png", body = "not a picture" }]
faults = [{ op = "GetResponse:http://h/p.png", result = 500 }]
)",
       "<p>x<img src=http://h/p.png width=10 height=10 alt=pic></p>");
  auto got = Web().calls.Of(web::WebOp::kGetResponse);
  ASSERT_EQ(got.size(), 1u) << Web().calls.Text();
  EXPECT_EQ(got[0].result, 500);
  EXPECT_EQ(Web().calls.Count(web::WebOp::kRead), 0u);
  EXPECT_TRUE(h.UnfiredFaults().empty());
}

TEST_F(WebInDocument, AnUnansweredPictureIsCancelledWithItsDocument) {
  Show(R"([web]
faults = [{ op = "GetResponse:http://h/p.png", drop = true }]
)",
       "<p>x<img src=http://h/p.png width=10 height=10></p>");
  EXPECT_EQ(Web().calls.Count(web::WebOp::kGetResponse), 1u) << Web().calls.Text();
  EXPECT_EQ(Web().cancels, 0);
  IWIDGET_Release(w);
  w = nullptr;
  EXPECT_EQ(Web().cancels, 1);
  EXPECT_TRUE(h.UnfiredFaults().empty());
}

TEST_F(WebInDocument, AControlWhoseWidgetIsRefusedIsLeftOut) {
  Show(R"([formwidgets]
faults = [{ op = "Create:check", result = 2 }]
)",
       "<form><input type=checkbox name=c><input name=t></form>");
  std::string made;
  for (const auto& c : widgets::FormWidgetsOf(h).calls.Of(widgets::FormWidgetOp::kCreate))
    made += c.args + "=" + std::to_string(c.result) + " ";
  // A later use of the element may ask again; the refusal must not stop the controls after it.
  EXPECT_EQ(made.substr(0, 15), "check=2 text=0 ") << made;
  EXPECT_TRUE(h.UnfiredFaults().empty());
}

}  // namespace
}  // namespace pelk
