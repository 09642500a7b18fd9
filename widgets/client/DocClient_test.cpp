// The document widget's client applet in the stand-in: it creates the widget through the
// docwidget module, places it on the screen and writes a page; the screen is saved as PNG and
// read back, and a few telling pixels of each part of the page are checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Applets.h"
#include "FormWidgets.h"
#include "Host.h"
#include "Ledger.h"
#include "Loader.h"
#include "TestHost.h"
#include "WebService.h"
#include "screen/Png.h"
#include "screen/Screen.h"
#include "testing/Encode.h"

namespace pelk {
namespace {

constexpr KivClsId kClient = 0x0F00DD01;
constexpr uint32_t kLogo = 0x20A040FFu;  // the network picture, one solid colour

class DocClientTest : public HostTest {
 protected:
  void SetUp() override {
    UseTestFont(h, true);
    widgets::RegisterFormWidgets(h);
    web::InstallWebObject(h);
    auto png = image::testing::EncodePng(std::vector<uint32_t>(24 * 12, kLogo), 24, 12);
    web::WebOf(h).pages["http://h/logo.png"] = {
        200, "image/png", std::string(png.begin(), png.end()), {}};
  }
  // The PNG's pixel at (x, y) as 0xRRGGBB.
  uint32_t At(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
  // Whether the pixel is within 2 of the colour on every channel (the screen's own depth).
  bool Near(int x, int y, uint32_t want) const {
    uint32_t c = At(x, y);
    for (int shift : {0, 8, 16}) {
      int a = static_cast<int>((c >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
      if (a - b > 2 || b - a > 2) return false;
    }
    return true;
  }
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

TEST_F(DocClientTest, ThePageItWritesIsOnTheSavedScreen) {
  ASSERT_EQ(h.applets().Start(kClient, 0, nullptr), 0);
  h.loop().RunUntilIdle();
  EXPECT_EQ(DebugContaining(h, "client: document done 0").size(), 1u);
  EXPECT_EQ(web::WebOf(h).requests, (std::vector<std::string>{"http://h/logo.png"}));

  std::string png = (h.options().outDir / "docwidget-client.png").string();
  ASSERT_TRUE(SaveScreenPng(h, png));
  ASSERT_TRUE(ReadPngRgb(png, &width, &height, &rgb));
  ASSERT_GE(width, 120);
  ASSERT_GE(height, 150);
  constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kLink = 0x0000FF;
  // The widget's border: a frame one pixel in from the screen's edge.
  EXPECT_EQ(At(0, 50), kWhite);
  EXPECT_EQ(At(1, 50), kBlack);
  EXPECT_EQ(At(width - 2, 50), kBlack);
  // The heading in the large face (12 px cells): its first glyph runs from y 3 to 13.
  EXPECT_EQ(At(3, 3), kBlack);
  EXPECT_EQ(At(3, 13), kBlack);
  EXPECT_EQ(At(3, 14), kWhite);
  // The links in the link colour: the focused first one framed, the second one underlined.
  EXPECT_EQ(At(40, 23), kLink);
  EXPECT_EQ(At(100, 32), kLink);
  EXPECT_EQ(At(3, 24), kBlack) << "plain text before the link";
  // The list: a bullet before each of the three items.
  for (int y : {42, 52, 62}) EXPECT_EQ(At(5, y), kBlack) << "bullet at y " << y;
  // The picture from the network, 24 x 12 at the left of its paragraph.
  EXPECT_TRUE(Near(2, 73, 0x40A020));
  EXPECT_TRUE(Near(25, 84, 0x40A020));
  EXPECT_EQ(At(26, 78), kWhite);
  EXPECT_EQ(At(13, 85), kWhite);
  // The form: the text field's frame and its value, the ticked check box, the grey button.
  EXPECT_EQ(At(20, 90), kBlack);
  EXPECT_EQ(At(5, 93), kBlack) << "the value's first glyph";
  EXPECT_EQ(At(7, 111), kBlack) << "the tick";
  EXPECT_EQ(At(30, 105), 0xD5D2D5u) << "the button's face";
  EXPECT_EQ(At(width / 2, height - 20), kWhite) << "nothing below the page";

  h.applets().CloseAll();
  auto live = h.ledger().Live("docwidget");
  ASSERT_EQ(live.size(), 1u) << h.ledger().Report("docwidget");
  EXPECT_EQ(live[0].file, "xmodimpl") << "only the module object outlives the widget";
  live = h.ledger().Live("fixture_docwidget_client");
  ASSERT_EQ(live.size(), 1u) << h.ledger().Report("fixture_docwidget_client");
  EXPECT_EQ(live[0].file, "KivModGen.cpp") << "only the client's module object is left";
}

}  // namespace
}  // namespace pelk
