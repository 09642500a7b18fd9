// Tests of the document store: set-up, queries over the byte string, iteration, content type
// parameters, resource images, buffer size and the dirty scheduler.
#include "dox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Classes.h"
#include "DoxTokenizer.h"
#include "Files.h"
#include "Host.h"
#include "HtmlTables.h"
#include "KitObject.h"
#include "KivDisplay.h"
#include "KivUrl.h"
#include "LinkedHost.h"
#include "TestHost.h"
#include "screen/Screen.h"

namespace {

// A store set up on the stand-in's host with its fixed-metric test fonts (normal: 6 pixels a
// character, ascent 8, descent 2; bold: 7 pixels a character) and no large font.
class DoxTest : public pelk::HostTest {
 protected:
  // The font set-up and the refusal of the large font must come before Dox_Init, because Dox_Init
  // itself creates the fonts. With the class refused, slots 2 and 3 fall back to the normal font.
  void SetUp() override {
    pelk::UseTestFont(h, true);
    h.classes().FailCreation(KIVCLSID_FONTSYSLARGE, ECLASSNOTSUPPORT);
    ASSERT_EQ(Dox_Init(&doc, h.shell(), nullptr, this), 0);
  }
  // The checks run only after Dox_Free, so each test also proves that the store gives back its
  // memory blocks and shell references. A test that frees the store itself must set it up again
  // before it ends.
  void TearDown() override {
    Dox_Free(&doc);
    EXPECT_EQ(helper.LiveBlocks(), 0);
    EXPECT_EQ(h.ShellRefs(), shellRefs);
    HostTest::TearDown();
  }
  int Parse(const char* html) { return DoxTok_ParseString(&doc, html, -1); }
  // The classes created since the test began, with their results, in order.
  std::vector<std::pair<KivClsId, int>> Created() const {
    // The result is a copy of the log from firstCreate on, so it stays valid when later creations
    // extend the log.
    std::vector<std::pair<KivClsId, int>> out;
    for (size_t i = firstCreate; i < h.classes().log().size(); ++i)
      out.emplace_back(h.classes().log()[i].cls, h.classes().log()[i].result);
    return out;
  }
  // An object's reference count, left as it was.
  static uint32_t Refs(void* o) {
    // Release returns the count that is left, so the pair reads the count with no net change. The
    // object must still be alive: the caller needs a reference of its own or must know of another
    // holder.
    IBASE_AddRef(o);
    return IBASE_Release(o);
  }
  pelk::LinkedHost helper{h};
  // This and firstCreate are initialised when the fixture is constructed, before SetUp runs
  // Dox_Init. They are therefore baselines without the store's own reference and creations.
  const uint32_t shellRefs = h.ShellRefs();
  const size_t firstCreate = h.classes().log().size();
  DoxDoc doc{};
};

TEST_F(DoxTest, FreshStoreHoldsTheSentinels) {
  // pText points at byte 1 of the block, so index -1 is a valid read. An empty document is the
  // start sentinel followed directly by DOX_END.
  EXPECT_EQ(doc.pText[-1], DOX_START);
  EXPECT_EQ(doc.pText[0], DOX_END);
  EXPECT_EQ(Dox_Length(&doc), 0);
  // The buffer size counts the whole block: 8190 bytes of capacity plus the two sentinels.
  EXPECT_EQ(Dox_GetBufferSize(&doc), 8192);
  EXPECT_EQ(doc.nFocusPos, -1);
  EXPECT_EQ(doc.rgbLink, 0xFF000000u);
  EXPECT_EQ(h.ShellRefs(), shellRefs + 1);
  int size = 0;
  EXPECT_NE(Dox_GetScratch(&doc, &size), nullptr);
  // 128 is half of DOX_SCRATCH_BYTES (256), so callers must not take the reported size for that
  // byte count.
  EXPECT_EQ(size, 128);
}

TEST_F(DoxTest, InitFollowsTheDeviceEncodingAndFailsCleanly) {
  Dox_Free(&doc);
  // Resetting the record to zeros gives each Dox_Init the same starting state as a new fixture,
  // with no pointers left from the earlier life.
  doc = DoxDoc{};
  h.device().encoding = CHARSET_DEVICE_SJIS;
  ASSERT_EQ(Dox_Init(&doc, h.shell(), nullptr, nullptr), 0);
  EXPECT_EQ(doc.conv.wDeviceCode, CHARSET_DEVICE_SJIS);
  Dox_Free(&doc);
  doc = DoxDoc{};
  // The failure hits one allocation only, the second from here, so the document block already
  // exists when Dox_Init has to give up. It returns 2 and frees that block, and the next Dox_Init
  // works again.
  helper.FailAllocAt(2);  // the scratch buffer
  EXPECT_EQ(Dox_Init(&doc, h.shell(), nullptr, nullptr), 2);
  EXPECT_EQ(helper.LiveBlocks(), 0);
  ASSERT_EQ(Dox_Init(&doc, h.shell(), nullptr, nullptr), 0);
}

TEST_F(DoxTest, FontsAreMeasuredWithFallbackToTheNormalFont) {
  // Normal and bold exist; both large slots fall back to the normal font.
  const std::vector<std::pair<KivClsId, int>> made = {{KIVCLSID_FONTSYSNORMAL, 0},
                                                      {KIVCLSID_FONTSYSBOLD, 0},
                                                      {KIVCLSID_FONTSYSLARGE, ECLASSNOTSUPPORT},
                                                      {KIVCLSID_FONTSYSNORMAL, 0},
                                                      {KIVCLSID_FONTSYSLARGE, ECLASSNOTSUPPORT},
                                                      {KIVCLSID_FONTSYSNORMAL, 0},
                                                      {KIVCLSID_URLUTIL, 0},
                                                      {KIVCLSID_DISPLAY, 0}};
  // The order shows how the slots are filled: normal, bold, then for each of the two large slots
  // one refused attempt followed by the normal font. The URL utility and the display come after
  // all fonts.
  EXPECT_EQ(Created(), made);
  EXPECT_EQ(doc.fonts[1].blankWidth, 7);  // the bold font in its slot
  // Height is ascent plus descent, 8 + 2 = 10. The blank widths tell the fonts apart: 7 is the
  // bold font, 6 the normal one, here in slot 3 as a fallback.
  EXPECT_EQ(doc.fonts[0].height, 10);
  EXPECT_EQ(doc.fonts[3].blankWidth, 6);
  EXPECT_EQ(doc.nIndent, 8);
  EXPECT_EQ(doc.nParaGap, 5);
  // The refusal is lifted just long enough for the test to create a large font of its own. It is
  // restored before the slot is emptied below, so that the refill has to fall back.
  h.classes().ClearFailure(KIVCLSID_FONTSYSLARGE);
  void* big = nullptr;  // ascent 12, descent 4
  ASSERT_EQ(ISHELL_CreateInstance(h.shell(), KIVCLSID_FONTSYSLARGE, &big), 0);
  h.classes().FailCreation(KIVCLSID_FONTSYSLARGE, ECLASSNOTSUPPORT);
  ASSERT_EQ(Dox_SetFont(&doc, 2, static_cast<IFont*>(big)), 0);
  // The slot takes its own reference beside the test's, which makes two. The slot is measured
  // again at once: 12 + 4 = 16.
  EXPECT_EQ(Refs(big), 2u);
  EXPECT_EQ(doc.fonts[2].height, 16);
  Dox_SetFont(&doc, 2, nullptr);  // the slot gets a created font again
  // Passing null releases the slot's reference and leaves the test's. The refilled slot measures
  // 10, the normal font, because the large class is refused again.
  EXPECT_EQ(Refs(big), 1u);
  EXPECT_EQ(doc.fonts[2].height, 10);
  IFONT_Release(static_cast<IFont*>(big));
}

TEST_F(DoxTest, InitFailsWithoutTheUrlUtilityAndLeavesNothing) {
  Dox_Free(&doc);
  doc = DoxDoc{};
  // Without the normal font the first font fails (its fallback is that same class), so the
  // others are never asked for.
  for (KivClsId cls : {KIVCLSID_URLUTIL, KIVCLSID_FONTSYSNORMAL})
    h.classes().FailCreation(cls, ECLASSNOTSUPPORT);
  // Only the missing URL utility makes Dox_Init fail; missing fonts alone do not, as the last call
  // shows. On failure the blocks and the shell reference are given back, so no Dox_Free is needed
  // before trying again.
  EXPECT_EQ(Dox_Init(&doc, h.shell(), nullptr, nullptr), ECLASSNOTSUPPORT);
  EXPECT_EQ(helper.LiveBlocks(), 0);
  EXPECT_EQ(h.ShellRefs(), shellRefs);
  h.classes().ClearFailure(KIVCLSID_URLUTIL);
  ASSERT_EQ(Dox_Init(&doc, h.shell(), nullptr, nullptr), 0);  // fonts missing: goes on
  EXPECT_EQ(doc.fonts[0].piFont, nullptr);
}

TEST_F(DoxTest, ResolveUrlUsesTheNearestBaseWithAScheme) {
  Dox_SetBaseUrl(&doc, "http://site/dir/page.html");
  char buf[64];
  Parse("<a href=x>1</a><base href=\"rel/\"><a href=y>2</a><base href=\"http://b/c/\"><img>");
  int img = Dox_FindElement(&doc, "img", 0);
  EXPECT_EQ(Dox_ResolveUrl(&doc, img, "i.png", buf, sizeof(buf)), 17);
  EXPECT_STREQ(buf, "http://b/c/i.png");
  // Before the base elements (and past one without a scheme) the document's base URL holds.
  EXPECT_EQ(Dox_ResolveUrl(&doc, 0, "x", nullptr, 0), 18);
  int second = Dox_FindElement(&doc, "a", 1);
  Dox_ResolveUrl(&doc, second, "y", buf, sizeof(buf));
  EXPECT_STREQ(buf, "http://site/dir/y");
}

TEST_F(DoxTest, AttributesWithAndWithoutDefault) {
  Parse("<input checked name=n>");
  static const uint8_t kDef[] = "def";
  // The default is returned both for an absent attribute and for one that is present without a
  // value. A caller that must tell them apart passes null, as below.
  EXPECT_EQ(Dox_GetAttr(doc.pText, ATTR_VALUE, kDef), kDef);
  EXPECT_EQ(Dox_GetAttr(doc.pText, ATTR_CHECKED, kDef), kDef);
  const uint8_t* checked = Dox_GetAttr(doc.pText, ATTR_CHECKED, nullptr);
  ASSERT_NE(checked, nullptr);
  // With a null default, a valueless attribute yields a pointer to the DOX_NOVALUE byte, not to
  // text. Callers have to test for that byte before they read the value as a string.
  EXPECT_EQ(*checked, DOX_NOVALUE);
  // A stored value ends in a zero byte, so it can be used in place as a C string.
  EXPECT_STREQ(reinterpret_cast<const char*>(Dox_FindAttr(doc.pText, ATTR_NAME)), "n");
  EXPECT_TRUE(Dox_AttrEquals("Content-Type", "content-type"));
  EXPECT_FALSE(Dox_AttrEquals(nullptr, "x"));
}

TEST_F(DoxTest, TokenWalksAndElementQueries) {
  // 0:<p> 3:"a" 4:<b> 7:"b" 8:</b> 9:<br> 11:</br> 12:"c" 13:</p> 14:"d"
  Parse("<p>a<b>b</b><br>c</p>d");
  // A start tag with content takes 3 bytes here, the empty br takes 2, and an end tag takes 1. The
  // br gets an end tag at 11 although the source has none, so the walks can treat it like other
  // elements.
  ASSERT_EQ(Dox_Length(&doc), 15);
  std::vector<int> forward;
  for (int pos = 0; pos < Dox_Length(&doc); pos = Dox_NextTokenOffset(&doc, pos))
    forward.push_back(pos);
  EXPECT_EQ(forward, (std::vector<int>{0, 3, 4, 7, 8, 9, 11, 12, 13, 14}));
  std::vector<int> backward;
  // The backward walk begins at the document length, just past the last token, and must give the
  // forward positions in reverse.
  for (int pos = Dox_Length(&doc); pos > 0;) {
    pos = Dox_PrevTokenOffset(&doc, pos);
    backward.push_back(pos);
  }
  EXPECT_EQ(backward, (std::vector<int>{14, 13, 12, 11, 9, 8, 7, 4, 3, 0}));
  // The end of an element is the position just past its end tag: the p closes at 13, so 14; the br
  // closes at 11, so 12.
  EXPECT_EQ(Dox_ElementEnd(&doc, 0), 14);
  EXPECT_EQ(Dox_ElementEnd(&doc, 9), 12);
  EXPECT_EQ(Dox_FindEnclosing(&doc, 7, TAG_P), 0);
  EXPECT_EQ(Dox_FindEnclosing(&doc, 12, TAG_B), -1);  // a complete earlier sibling
  EXPECT_EQ(Dox_FindEnclosing(&doc, 14, TAG_P), -1);
  // Tag names match without regard to case. A known tag with too few occurrences gives -1, while a
  // name that is no tag gives -2.
  EXPECT_EQ(Dox_FindElement(&doc, "B", 0), 4);
  EXPECT_EQ(Dox_FindElement(&doc, "b", 1), -1);
  EXPECT_EQ(Dox_FindElement(&doc, "bogus", 0), -2);
  char buf[8];
  // The two forms count differently. Without a buffer the result is the size needed, 3 characters
  // plus the terminator; with one it is the characters written, without the terminator. The text
  // of nested elements is included.
  EXPECT_EQ(Dox_GetText(&doc, 0, nullptr, 0), 4);
  EXPECT_EQ(Dox_GetText(&doc, 0, buf, sizeof(buf)), 3);
  EXPECT_STREQ(buf, "abc");
  // A buffer of 3 leaves room for two characters and the terminator, so the text is cut but still
  // terminated.
  EXPECT_EQ(Dox_GetText(&doc, 0, buf, 3), 2);
  EXPECT_STREQ(buf, "ab");
  // Position 3 is a text run, not a start tag, and is refused with -2.
  EXPECT_EQ(Dox_GetText(&doc, 3, buf, sizeof(buf)), -2);
  // A text run at the very start of the document starts at position 0.
  Parse("xy<br>");
  // The byte before position 0 is the DOX_START sentinel. A backward walk that accepted it as a
  // token would return -1 here.
  EXPECT_EQ(Dox_PrevTokenOffset(&doc, 2), 0);
}

TEST_F(DoxTest, IterationVisitsElementsInScope) {
  Parse("<div><p>a<b>b</b></p><br></div><i>x</i>");
  std::vector<int> tags;
  DoxIter it;
  // Starting at -1 covers the whole document, including the top-level i after the div.
  DoxIter_Begin(&it, &doc, -1);
  while (DoxIter_NextElement(&it)) tags.push_back(it.tag);
  EXPECT_EQ(tags, (std::vector<int>{TAG_DIV, TAG_P, TAG_B, TAG_BR, TAG_I}));
  tags.clear();
  // Starting at an element visits its descendants only: neither the p itself nor its sibling br is
  // reported. The empty br below therefore gives nothing.
  DoxIter_Begin(&it, &doc, Dox_FindElement(&doc, "p", 0));
  while (DoxIter_NextElement(&it)) tags.push_back(it.tag);
  EXPECT_EQ(tags, (std::vector<int>{TAG_B}));
  tags.clear();
  DoxIter_Begin(&it, &doc, Dox_FindElement(&doc, "br", 0));
  while (DoxIter_NextElement(&it)) tags.push_back(it.tag);
  EXPECT_TRUE(tags.empty());
}

TEST_F(DoxTest, IterationStepsPastWhatWasConsumed) {
  Parse("<p>abcdef</p>");
  DoxIter it;
  DoxIter_Begin(&it, &doc, 0);
  EXPECT_EQ(it.len, 3);
  ASSERT_TRUE(DoxIter_Step(&it));
  EXPECT_EQ(it.pos, 3);
  EXPECT_EQ(it.len, 6);
  // The consumed count is relative to the current position: of the 6 bytes at 3, four are used, so
  // the next step lands on 3 + 4 = 7 with 2 bytes left. Layout can split a run this way.
  it.consumed = 4;
  ASSERT_TRUE(DoxIter_Step(&it));
  EXPECT_EQ(it.pos, 7);
  EXPECT_EQ(it.len, 2);  // the rest of the run
  // When the caller sets nothing, a step passes the whole current piece. A value set earlier does
  // not carry over, so this step goes from 7 to the end tag at 9.
  ASSERT_TRUE(DoxIter_Step(&it));
  EXPECT_EQ(it.p[0], DOX_END);
  // The end tag of the element the iteration began at is still delivered as a token; the step
  // after it returns FALSE.
  EXPECT_FALSE(DoxIter_Step(&it));
}

TEST_F(DoxTest, FindParam) {
  int len = -1;
  const char* ct = "text/html; format=x; charset=\"windows-1251\"; q=1";
  // The result points into the given string and is not terminated there, so it is usable only
  // together with the length. The quotes are not part of it, and parameters before and after it
  // are left out.
  const char* v = Dox_FindParam(ct, "charset", &len);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, static_cast<size_t>(len)), "windows-1251");
  EXPECT_EQ(Dox_FindParam("text/html", "charset", &len), nullptr);
  // A missing parameter sets the length to 0 as well as returning null; the earlier 12 does not
  // survive.
  EXPECT_EQ(len, 0);
  // The whole name has to match: "char" is a prefix of "charset" and does not count.
  EXPECT_EQ(Dox_FindParam("text/html; char=utf-8", "charset", &len), nullptr);
  // The space after the semicolon is optional, the name matches in either case, and blanks before
  // the next semicolon are trimmed from the value.
  v = Dox_FindParam("text/html;CHARSET=koi8-r ;x=y", "charset", &len);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, static_cast<size_t>(len)), "koi8-r");
  Dox_SetContentType(&doc, "text/html; charset=KOI8-R");
  // Byte 0xC1 is the Cyrillic small letter a, U+0430, in KOI8-R. The check shows that the content
  // type really switched the document's converter.
  uint8_t b = 0xC1;
  KivWChar u = 0;
  Dox_DocToWide(&doc, &u, 1, &b, 1, nullptr);
  EXPECT_EQ(u, 0x0430);
}

TEST_F(DoxTest, ResourceImagesAreCached) {
  // The widget's resource file with one picture (a 1 x 1 bitmap); 5002 is not in it.
  char rzx[40];
  std::snprintf(rzx, sizeof rzx, "fs:/~0x%x/docwidget.rzx", KIVCLSID_DOCWIDGET);
  ASSERT_TRUE(h.files().Place(rzx,
                              "image 5001 hex:424D3A000000000000003600000028000000010000000100"
                              "00000100180000000000040000000000000000000000000000000000000000"
                              "00FF00\n"));
  void *a = nullptr, *b = nullptr;
  EXPECT_EQ(Dox_LoadImage(&doc, 5001, &a), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Dox_LoadImage(&doc, 5001, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Refs(a), 3u);  // the cache and both callers
  // The marker value makes the check meaningful: a failed load has to overwrite the caller's
  // pointer with null.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(Dox_LoadImage(&doc, 5002, &none), 22);
  EXPECT_EQ(none, nullptr);
  // Clearing the document drops only the cache's reference, from 3 to 2. An image a caller still
  // holds stays alive, and both callers must release it.
  Dox_Clear(&doc);
  EXPECT_EQ(Refs(a), 2u);
  IBASE_Release(a);
  IBASE_Release(b);
}

TEST_F(DoxTest, BufferSizeIsCappedAndShrinkingCutsTheDocument) {
  Parse("<p>0123456789</p>");
  ASSERT_EQ(Dox_Length(&doc), 14);
  // A size of 10 leaves 8 bytes for the document, since two go to the sentinels. The 14 bytes are
  // cut to 8 and the end sentinel moves to index 8.
  ASSERT_EQ(Dox_SetBufferSize(&doc, 10), 0);
  EXPECT_EQ(Dox_Length(&doc), 8);
  EXPECT_EQ(doc.pText[8], DOX_END);
  // A request for 1048576 is not an error but is reduced to 0x10000. The capacity is then 0xFFFE,
  // so positions still fit in 16 bits.
  ASSERT_EQ(Dox_SetBufferSize(&doc, 1u << 20), 0);
  EXPECT_EQ(Dox_GetBufferSize(&doc), DOX_MAX_BUFSIZE);
  EXPECT_LE(doc.nCapacity, 0xFFFFu);
  // If the new block cannot be allocated, the call returns 2 and the old size remains in force.
  helper.FailAllocAt(1);
  EXPECT_EQ(Dox_SetBufferSize(&doc, 4096), 2);
  EXPECT_EQ(Dox_GetBufferSize(&doc), DOX_MAX_BUFSIZE);
}

TEST_F(DoxTest, DirtyBitsCallBackOnlyForNewBits) {
  int calls = 0;
  Dox_SetDirtyCallback(
      &doc, [](void* p) { ++*static_cast<int*>(p); }, &calls);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Dox_MarkDirty(&doc, DOX_DIRTY_LAYOUT), DOX_DIRTY_LAYOUT);
  // Marking returns the full pending set. The bit is already set, so there is no second callback;
  // the owner is told once until the work is done.
  EXPECT_EQ(Dox_MarkDirty(&doc, DOX_DIRTY_LAYOUT), DOX_DIRTY_LAYOUT);
  EXPECT_EQ(calls, 1);
  // While the in-update flag is set, new bits are recorded without a callback. Both bits are
  // therefore still pending when the next callback is installed.
  doc.bInUpdate = 1;
  Dox_MarkDirty(&doc, DOX_DIRTY_FOCUS);
  EXPECT_EQ(calls, 1);
  doc.bInUpdate = 0;
  Dox_SetDirtyCallback(
      &doc, [](void* p) { *static_cast<int*>(p) += 10; }, &calls);
  EXPECT_EQ(calls, 11);  // bits pending: called at once
  Dox_AdjustLoadCount(&doc, TRUE);
  Dox_AddParseFlags(&doc, DOX_PARSE_TRUNCATED);
  // Clearing resets the pending bits, the load count and the parse flags together, so nothing from
  // the old document affects the next one.
  Dox_Clear(&doc);
  EXPECT_EQ(doc.nDirty, 0);
  EXPECT_EQ(doc.nLoadCount, 0);
  EXPECT_EQ(doc.dwParseFlags, 0u);
}

TEST_F(DoxTest, PropertyAccessorsMarkTheirDirtyBits) {
  Dox_SetLinkColor(&doc, 0x0000FF00);
  EXPECT_EQ(Dox_GetLinkColor(&doc), 0x0000FF00u);
  EXPECT_EQ(doc.nDirty, DOX_DIRTY_COLORS);
  // A new store is already active, so setting TRUE changes nothing. Only the real change below
  // adds the focus bit, and it keeps the colour bit that is pending.
  Dox_SetActive(&doc, TRUE);  // unchanged: no focus update
  EXPECT_EQ(doc.nDirty, DOX_DIRTY_COLORS);
  Dox_SetActive(&doc, FALSE);
  EXPECT_EQ(doc.nDirty, DOX_DIRTY_COLORS | DOX_DIRTY_FOCUS);
  EXPECT_FALSE(Dox_GetActive(&doc));
}

TEST_F(DoxTest, RebindAfterABufferChange) {
  Parse("<p>abc</p>");
  DoxTokenizer tok;
  DoxTok_Begin(&tok, &doc);
  // Resizing can move the block while the tokenizer holds pointers into it. Rebind has to run
  // before the next Feed, or the tokenizer would write through stale pointers.
  ASSERT_EQ(Dox_SetBufferSize(&doc, 1024), 0);
  DoxTok_Rebind(&tok, &doc);
  EXPECT_EQ(tok.wp, doc.pText);
  // A size of 1024 gives a capacity of 1022. The write limit lies one byte below the end sentinel
  // at index 1022.
  EXPECT_EQ(tok.limit, doc.pText + 1021);
  EXPECT_EQ(doc.pText[1022], DOX_END);
  const char* more = "<b>x</b>";
  DoxTok_Feed(&tok, reinterpret_cast<const uint8_t*>(more), 8);
  DoxTok_Finish(&tok);
  // The result is 3 + 1 + 1 = 5 bytes: beginning a tokenizer starts the document over, so the
  // earlier "<p>abc</p>" is gone.
  EXPECT_EQ(Dox_Length(&doc), 5);
  // A capacity not above the held document leaves the tokenizer full.
  ASSERT_EQ(Dox_SetBufferSize(&doc, 7), 0);
  DoxTok_Rebind(&tok, &doc);
  EXPECT_EQ(tok.state, TOK_FULL);
}

TEST_F(DoxTest, WebObjectAndBaseUrl) {
  void* web = nullptr;
  h.classes().FailCreation(KIVCLSID_WEBOBJECT, ECLASSNOTSUPPORT);
  EXPECT_EQ(Dox_GetWebObject(&doc, &web), 1);
  h.classes().ClearFailure(KIVCLSID_WEBOBJECT);
  // A platform object of the host stands for the web object.
  pelk::Host* host = &h;
  h.classes().Register(KIVCLSID_WEBOBJECT, [host](KivClsId, void** out) {
    // The factory makes a nested creation. The log records it before the outer request, which is
    // why the last entry checked below is the web object's class.
    return host->classes().Create(KIVCLSID_URLUTIL, out);
  });
  EXPECT_EQ(Dox_GetWebObject(&doc, &web), 0);
  ASSERT_NE(web, nullptr);
  const auto& created = Created();
  ASSERT_FALSE(created.empty());
  const KivClsId lastClass = created.back().first;
  const int lastResult = created.back().second;
  EXPECT_EQ(lastClass, KIVCLSID_WEBOBJECT);
  EXPECT_EQ(lastResult, 0);
  EXPECT_EQ(Refs(web), 2u);  // the store's and the caller's
  IBASE_Release(web);
  EXPECT_EQ(Dox_SetBaseUrl(&doc, "http://h/x/"), 0);
  // The failed copy returns 2 and leaves the previous base URL in place, so relative links still
  // resolve.
  helper.FailAllocAt(1);
  EXPECT_EQ(Dox_SetBaseUrl(&doc, "http://other/"), 2);
  EXPECT_STREQ(doc.pszBaseUrl, "http://h/x/");
}

}  // namespace

// ---- The record as container, controls, focus and pending work -------------------------------

namespace {

// A parent container that records what the store asks of it.
struct ParentContainer {
  // This has to stay the first member: Of casts the interface pointer straight back to the whole
  // struct. StubWidget depends on the same layout.
  IContainer face{};
  IContainerVtbl vt{};
  int refs = 1;
  std::vector<std::string> calls;
  ParentContainer() {
    face.pvt = &vt;
    vt.AddRef = [](IContainer* p) { return static_cast<uint32_t>(++Of(p)->refs); };
    vt.Release = [](IContainer* p) { return static_cast<uint32_t>(--Of(p)->refs); };
    vt.Invalidate = [](IContainer* p, IWidget* w, const KivRect* rc, uint32_t flags) {
      Of(p)->calls.push_back("invalidate " + std::string(w ? "owner" : "none") +
                             (rc ? " rect" : " all") + " " + std::to_string(flags));
    };
    vt.Locate = [](IContainer* p, IWidget*, IContainer** root, KivRect* rc) {
      Of(p)->calls.push_back("locate");
      if (root) *root = nullptr;
      // The shift of 40 stands for the parent's own offset and makes it visible that the rectangle
      // passed through here.
      rc->x = static_cast<int16_t>(rc->x + 40);
      return 0;
    };
  }
  static ParentContainer* Of(IContainer* p) { return reinterpret_cast<ParentContainer*>(p); }
};

// A widget whose parent is given and whose events are counted; answers TRUE when told to.
struct StubWidget {
  IWidget face{};
  IWidgetVtbl vt{};
  IContainer* parent = nullptr;
  int events = 0;
  boolean answer = FALSE;
  StubWidget() {
    face.pvt = &vt;
    vt.GetParent = [](IWidget* p, IContainer** pc) {
      *pc = Of(p)->parent;
      // The parent is handed out with a reference, which the code that asked must release. The
      // count in ParentContainer shows whether it did.
      if (*pc) ICONTAINER_AddRef(*pc);
    };
    vt.HandleEvent = [](IWidget* p, KivEvent, uint16_t, KivEventParam) {
      ++Of(p)->events;
      return Of(p)->answer;
    };
  }
  static StubWidget* Of(IWidget* p) { return reinterpret_cast<StubWidget*>(p); }
};

// The form-control table as a test stands it in: one stub widget per element position.
struct StubControls {
  // Each stub's face points at the table inside the same object, so a stub must not be copied or
  // moved. A map builds its elements in place and keeps their addresses when others are added.
  std::map<int, StubWidget> widgets;
  std::vector<std::string> calls;
  static StubControls* g;
  static IWidget* Get(DoxDoc*, int pos, boolean create) {
    g->calls.push_back("get " + std::to_string(pos) + (create ? " create" : ""));
    // The stub is made on first access even when create is FALSE; that flag shows up only in the
    // recorded call.
    return &g->widgets[pos].face;
  }
  static void Clear(DoxDoc*) { g->calls.push_back("clear"); }
  static void Destroy(DoxDoc*) { g->calls.push_back("destroy"); }
};
StubControls* StubControls::g = nullptr;
// positionOf is not listed and is therefore null, so code under test must not reach it through
// this table.
constexpr DoxControlOps kStubOps{StubControls::Get, StubControls::Clear, StubControls::Destroy};

}  // namespace

TEST_F(DoxTest, RecordIsTheContainerOfItsControls) {
  IContainer* c = Dox_Container(&doc);
  void* out = nullptr;
  EXPECT_EQ(c->pvt->QueryInterface(c, KIVIID_CONTAINER, &out), 0);
  // The interface pointer is the record's own address, because the container table pointer is its
  // first member.
  EXPECT_EQ(out, &doc);
  EXPECT_EQ(c->pvt->QueryInterface(c, KIVIID_IQI, &out), 0);
  EXPECT_EQ(c->pvt->QueryInterface(c, KIVIID_WIDGET, &out), 3);
  EXPECT_EQ(out, nullptr);
  // Both calls answer 1: the record is not counted, and references on it do not prolong its life.
  // Only Dox_Free ends it.
  EXPECT_EQ(ICONTAINER_AddRef(c), 1u);
  EXPECT_EQ(ICONTAINER_Release(c), 1u);

  StubWidget owner, control;
  ParentContainer parent;
  doc.pOwner = &owner.face;
  KivRect rc{1, 2, 3, 4};
  // Without a parent nothing is asked; a control has no place before layout.
  ICONTAINER_Invalidate(c, &control.face, &rc, 7);
  EXPECT_EQ(ICONTAINER_Locate(c, &control.face, nullptr, &rc), 1);
  owner.parent = &parent.face;
  // The parent is asked to redraw the whole owner with flags 0. The control's rectangle and the
  // flags 7 are not passed on.
  ICONTAINER_Invalidate(c, &control.face, &rc, 7);
  IContainer* root = c;
  // The parent is asked and shifts x from 1 to 41, yet the result is still 1 because the control
  // has not been laid out.
  EXPECT_EQ(ICONTAINER_Locate(c, &control.face, &root, &rc), 1);
  EXPECT_EQ(parent.calls, (std::vector<std::string>{"invalidate owner all 0", "locate"}));
  EXPECT_EQ(rc.x, 41);
  EXPECT_EQ(parent.refs, 1) << "references taken on the way are given back";
}

TEST_F(DoxTest, ControlsAreFoundCreatedAndToldThroughTheTable) {
  StubControls stub;
  StubControls::g = &stub;
  ASSERT_GT(Parse("<form><input name=a><b>x</b><input type=checkbox><marquee>m</marquee>"
                  "<input type></form>"),
            0);
  // Without a table there are no controls.
  int input = Dox_FindElement(&doc, "input", 0);
  doc.pControls = nullptr;
  EXPECT_EQ(Dox_GetControl(&doc, input, TRUE), nullptr);
  doc.pControls = &kStubOps;
  // One byte further is inside the start tag. Such positions are turned away before the table is
  // asked, so the list of calls stays empty.
  EXPECT_EQ(Dox_GetControl(&doc, input + 1, TRUE), nullptr) << "not a start tag";
  EXPECT_EQ(Dox_GetControl(&doc, -1, TRUE), nullptr);
  EXPECT_TRUE(stub.calls.empty());
  EXPECT_EQ(Dox_GetControl(&doc, input, FALSE), &stub.widgets[input].face);
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"get " + std::to_string(input)}));

  DoxIter it{};
  DoxIter_Begin(&it, &doc, -1);
  IWidget* w = nullptr;
  const char* type = nullptr;
  std::vector<std::string> seen;
  // Every start tag is reported, so form and b appear with null for both results. An input with a
  // valueless type counts as "text", just like one with no type at all.
  while (DoxIter_NextControl(&it, &w, &type)) {
    std::string entry = Html_TagName(&doc, it.tag);
    entry.append(w ? " control " : " - ");
    if (type)
      entry.append("\"").append(type).append("\"");
    else
      entry.append("-");
    seen.push_back(entry);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"form - -", "input control \"text\"", "b - -",
                                            "input control \"checkbox\"", "marquee control \"\"",
                                            "input control \"text\""}));

  stub.calls.clear();
  stub.widgets[input].answer = TRUE;
  // One TRUE among the four answers is enough, but it does not stop the round: the event counts
  // below show that the remaining controls are told too.
  EXPECT_TRUE(Dox_BroadcastToControls(&doc, 0x7000, 0, 0));
  stub.widgets[input].answer = FALSE;
  EXPECT_FALSE(Dox_BroadcastToControls(&doc, 0x7000, 0, 0));
  int told = 0;
  for (auto& [pos, sw] : stub.widgets) told += sw.events;
  EXPECT_EQ(told, 8) << "four controls, twice";
  EXPECT_EQ(stub.calls.size(), 8u);
  // A broadcast creates missing controls, so it also reaches elements whose control was not used
  // before.
  for (const auto& c : stub.calls) EXPECT_NE(c.find("create"), std::string::npos) << c;

  stub.calls.clear();
  // The focus pointer carries over to a control that Clear destroys, so it has to be null
  // afterwards.
  doc.piFocusControl = &stub.widgets[input].face;
  Dox_Clear(&doc);
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"clear"}));
  EXPECT_EQ(doc.piFocusControl, nullptr);
  Dox_Free(&doc);
  // Freeing adds only "destroy", which covers the controls as well as the table. Clear, by
  // contrast, keeps the table for the next document.
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"clear", "destroy"}));
  EXPECT_EQ(doc.pControls, nullptr);
  // TearDown frees the store again, so it needs a valid one, and one that no longer refers to the
  // local stub table.
  doc = DoxDoc{};
  ASSERT_EQ(Dox_Init(&doc, h.shell(), nullptr, this), 0);
}

namespace {
int g_dirtyCalls = 0;
void CountDirty(void*) { ++g_dirtyCalls; }
std::vector<std::string>* g_work = nullptr;
void Layout(DoxDoc* d) {
  g_work->push_back("layout in-update " + std::to_string(d->bInUpdate));
  // New bits may be marked from inside the work. They join the pending set for later runs, and the
  // in-update flag holds back the callback.
  Dox_MarkDirty(d, DOX_DIRTY_FOCUS | DOX_DIRTY_SCROLL);  // no call back from inside the work
}
void UpdateFocus(DoxDoc* d) { g_work->push_back("focus " + std::to_string(d->nFocusPos)); }
}  // namespace

TEST_F(DoxTest, FocusPositionAndPendingWork) {
  g_dirtyCalls = 0;
  Dox_SetDirtyCallback(&doc, CountDirty, nullptr);
  Dox_SetFocus(&doc, 12);
  EXPECT_EQ(Dox_GetFocus(&doc), 12);
  EXPECT_EQ(doc.nDirty, DOX_DIRTY_FOCUS);
  EXPECT_EQ(g_dirtyCalls, 1);
  // Setting the same position again neither marks a bit nor calls back.
  Dox_SetFocus(&doc, 12);
  EXPECT_EQ(g_dirtyCalls, 1);

  std::vector<std::string> work;
  g_work = &work;
  doc.pfnLayout = Layout;
  doc.pfnUpdateFocus = UpdateFocus;
  Dox_MarkDirty(&doc, DOX_DIRTY_LAYOUT | DOX_DIRTY_COLORS);
  int calls = g_dirtyCalls;
  // Focus (2) was already pending, so the set is 1 + 2 + 4 = 7. The run takes bit 1, and Layout
  // adds 2 and 8, leaving 2 + 4 + 8 = 14.
  EXPECT_EQ(Dox_RunPending(&doc), DOX_DIRTY_FOCUS | DOX_DIRTY_COLORS | DOX_DIRTY_SCROLL);
  EXPECT_EQ(g_dirtyCalls, calls);
  EXPECT_EQ(doc.bInUpdate, 0);
  EXPECT_EQ(Dox_RunPending(&doc), DOX_DIRTY_COLORS | DOX_DIRTY_SCROLL);
  // Each run takes one bit, lowest first. Colours and scroll have no installed function, yet their
  // bits are cleared in turn, and a run with nothing pending returns 0.
  EXPECT_EQ(Dox_RunPending(&doc), DOX_DIRTY_SCROLL);
  EXPECT_EQ(Dox_RunPending(&doc), 0);
  EXPECT_EQ(Dox_RunPending(&doc), 0);
  EXPECT_EQ(work, (std::vector<std::string>{"layout in-update 1", "focus 12"}));

  // Clearing removes the focus without a call back.
  Dox_SetFocus(&doc, -7);
  EXPECT_EQ(Dox_GetFocus(&doc), -1);
  // The pending bit is worked off first, so that the next SetFocus counts as new and the count
  // saved afterwards is settled before Clear.
  Dox_RunPending(&doc);
  Dox_SetFocus(&doc, 3);
  calls = g_dirtyCalls;
  Dox_RunPending(&doc);
  Dox_Clear(&doc);
  EXPECT_EQ(Dox_GetFocus(&doc), -1);
  EXPECT_EQ(g_dirtyCalls, calls);
  EXPECT_EQ(doc.nDirty, 0);
  // The vector is local to this test, so the global pointer must not outlive it.
  g_work = nullptr;
}
