// Tests of the document cursor: navigation, names, text and attribute queries, and the second
// interface.
#include "DoxPos.h"

#include <gtest/gtest.h>

#include <string>

#include "Classes.h"
#include "DoxTokenizer.h"
#include "HtmlTables.h"
#include "KivDisplay.h"
#include "KivUrl.h"
#include "LinkedHost.h"
#include "TestHost.h"

namespace {

// A document store set up on the stand-in's host.
class DoxPosTest : public pelk::HostTest {
 protected:
  void SetUp() override { ASSERT_EQ(Dox_Init(&doc, h.shell(), nullptr, nullptr), 0); }
  void TearDown() override {
    for (IDoxPos* c : cursors) c->pvt->Release(c);
    Dox_Free(&doc);
    EXPECT_EQ(helper.LiveBlocks(), 0);
    HostTest::TearDown();
  }
  IDoxPos* At(int pos) {
    IDoxPos* c = DoxPos_New(&doc, pos);
    cursors.push_back(c);
    return c;
  }
  std::u16string Wide(int (*fn)(IDoxPos*, KivWChar*, int), IDoxPos* c) {
    KivWChar buf[64] = {};
    fn(c, buf, 64);
    return buf;
  }
  pelk::LinkedHost helper{h};
  DoxDoc doc{};
  std::vector<IDoxPos*> cursors;
};

TEST_F(DoxPosTest, AttributeQueriesOnAnInput) {
  DoxTok_ParseString(&doc, "<input type=RADIO checked name=\"grp\" size=7>", -1);
  IDoxPos* c = At(0);
  EXPECT_TRUE(c->pvt->IsElement(c));
  EXPECT_TRUE(c->pvt->IsTagName(c, u"INPUT"));
  EXPECT_FALSE(c->pvt->IsTagName(c, u"in"));
  EXPECT_EQ(Wide(c->pvt->GetTagName, c), u"input");
  EXPECT_TRUE(c->pvt->AttrValueEquals(c, u"type", u"radio"));
  EXPECT_FALSE(c->pvt->AttrValueEquals(c, u"type", u"checkbox"));
  EXPECT_FALSE(c->pvt->AttrValueEquals(c, u"value", u"x"));
  EXPECT_FALSE(c->pvt->AttrValueEquals(c, u"type", nullptr));
  KivWChar buf[32] = {};
  EXPECT_GT(c->pvt->GetAttrValueByName(c, u"checked", buf, 32), 0);
  EXPECT_EQ(std::u16string(buf), u"checked");
  EXPECT_EQ(c->pvt->GetAttrValueByName(c, u"value", buf, 32), 0);
  EXPECT_EQ(c->pvt->GetAttrIntByName(c, u"size", 20), 7);
  EXPECT_EQ(c->pvt->GetAttrIntByName(c, u"maxlength", 20), 20);
  EXPECT_EQ(c->pvt->GetAttrIntByName(c, u"checked", 20), 20);
  c->pvt->GetAttrNameAt(c, 2, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"name");
  c->pvt->GetAttrValueAt(c, 2, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"grp");
  EXPECT_EQ(c->pvt->GetAttrNameAt(c, 4, buf, 32), 0);
}

TEST_F(DoxPosTest, Navigation) {
  // 0:<p> 3:"a" 4:<b> 7:"x" 8:</b> 9:"c" 10:<br> 12:</br> 13:</p> 14:<i> 17:</i>
  DoxTok_ParseString(&doc, "<p>a<b>x</b>c<br></p><i></i>", -1);
  ASSERT_EQ(Dox_Length(&doc), 18);
  IDoxPos* c = At(0);
  EXPECT_TRUE(c->pvt->FirstChild(c));
  EXPECT_EQ(DoxPos_GetPos(c), 3);
  EXPECT_TRUE(c->pvt->NextSibling(c));
  EXPECT_EQ(DoxPos_GetPos(c), 4);
  EXPECT_TRUE(c->pvt->NextSibling(c));
  EXPECT_EQ(DoxPos_GetPos(c), 9);  // past the children of b
  EXPECT_TRUE(c->pvt->NextSibling(c));
  EXPECT_EQ(DoxPos_GetPos(c), 10);
  EXPECT_FALSE(c->pvt->NextSibling(c));  // the p ends
  EXPECT_EQ(DoxPos_GetPos(c), 10);
  EXPECT_FALSE(c->pvt->FirstChild(c));  // br has no content
  EXPECT_TRUE(c->pvt->PrevSibling(c));
  EXPECT_EQ(DoxPos_GetPos(c), 9);
  EXPECT_TRUE(c->pvt->PrevSibling(c));
  EXPECT_EQ(DoxPos_GetPos(c), 4);
  EXPECT_TRUE(c->pvt->FirstChild(c));
  EXPECT_EQ(DoxPos_GetPos(c), 7);
  EXPECT_TRUE(c->pvt->Parent(c));
  EXPECT_EQ(DoxPos_GetPos(c), 4);
  EXPECT_TRUE(c->pvt->Parent(c));
  EXPECT_EQ(DoxPos_GetPos(c), 0);
  EXPECT_FALSE(c->pvt->Parent(c));
  EXPECT_TRUE(c->pvt->NextSibling(c));
  EXPECT_EQ(DoxPos_GetPos(c), 14);
  EXPECT_FALSE(c->pvt->FirstChild(c));         // an i with no content
  EXPECT_FALSE(c->pvt->NextNode(c, nullptr));  // the last token before the end
  EXPECT_EQ(DoxPos_GetPos(c), 14);
  // NextNode and PrevNode walk every token, the depth collecting the change.
  IDoxPos* w = At(0);
  int depth = 0;
  EXPECT_TRUE(w->pvt->NextNode(w, &depth));
  EXPECT_EQ(depth, 1);
  EXPECT_TRUE(w->pvt->NextNode(w, &depth));  // <b>
  EXPECT_TRUE(w->pvt->NextNode(w, &depth));  // "x"
  EXPECT_EQ(depth, 2);
  EXPECT_TRUE(w->pvt->NextNode(w, &depth));  // "c", past </b>
  EXPECT_EQ(DoxPos_GetPos(w), 9);
  EXPECT_EQ(depth, 1);
  EXPECT_TRUE(w->pvt->PrevNode(w, &depth));  // back to "x"
  EXPECT_EQ(DoxPos_GetPos(w), 7);
  EXPECT_EQ(depth, 2);
  IDoxPos* start = At(0);
  EXPECT_FALSE(start->pvt->PrevNode(start, nullptr));
}

TEST_F(DoxPosTest, NodeTextInPieces) {
  DoxTok_ParseString(&doc, "<p>0123456789</p>", -1);
  IDoxPos* c = At(3);
  KivWChar buf[4];
  int used = 0;
  EXPECT_EQ(c->pvt->GetNodeText(c, buf, 4, 0, &used), 4);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(buf[3], u'3');
  EXPECT_EQ(c->pvt->GetNodeText(c, buf, 4, 8, &used), 2);
  EXPECT_EQ(buf[1], u'9');
  EXPECT_EQ(c->pvt->GetNodeText(c, buf, 4, 10, &used), 0);
  IDoxPos* e = At(0);
  EXPECT_EQ(e->pvt->GetNodeText(e, buf, 4, 0, &used), 0);
  EXPECT_EQ(e->pvt->GetTagName(e, buf, 4), 2);  // "p" and the terminator
}

TEST_F(DoxPosTest, InterfacesForwardToTheCursor) {
  DoxTok_ParseString(&doc, "<p>x</p>", -1);
  IDoxPos* c = At(0);
  IDoxPosDoc* d = nullptr;
  ASSERT_EQ(c->pvt->QueryInterface(c, KIVIID_DOXPOSDOC, reinterpret_cast<void**>(&d)), 0);
  IDoxPos* back = nullptr;
  ASSERT_EQ(d->pvt->QueryInterface(d, KIVIID_DOXPOS, reinterpret_cast<void**>(&back)), 0);
  EXPECT_EQ(back, c);
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(c->pvt->QueryInterface(c, 0x1234u, &none), 3);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(d->pvt->Release(d), 2u);
  EXPECT_EQ(back->pvt->Release(back), 1u);
  IDoxPos* clone = nullptr;
  ASSERT_EQ(c->pvt->Clone(c, &clone), 0);
  cursors.push_back(clone);
  EXPECT_EQ(DoxPos_GetPos(clone), 0);
  helper.FailAllocAt(1);
  IDoxPos* failed = reinterpret_cast<IDoxPos*>(0x1);
  EXPECT_EQ(c->pvt->Clone(c, &failed), 2);
  EXPECT_EQ(failed, nullptr);
  // The store side.
  ASSERT_EQ(c->pvt->QueryInterface(c, KIVIID_DOXPOSDOC, reinterpret_cast<void**>(&d)), 0);
  uint8_t bytes[8];
  EXPECT_EQ(d->pvt->EncodeText(d, bytes, 8, u"h\u00e9", -1, nullptr, TRUE), 3);
  EXPECT_EQ(bytes[3], 0);
  KivWChar wide[8];
  EXPECT_EQ(d->pvt->DecodeText(d, wide, 8, bytes, 3, nullptr, FALSE), 2);
  EXPECT_EQ(wide[1], 0xE9);
  d->pvt->AdjustLoadCount(d, TRUE);
  d->pvt->AdjustLoadCount(d, TRUE);
  d->pvt->AdjustLoadCount(d, FALSE);
  EXPECT_EQ(doc.nLoadCount, 1);
  int size = 0;
  EXPECT_EQ(d->pvt->GetScratch(d, &size), doc.pScratch);
  EXPECT_EQ(size, 128);
  doc.dwImageOptions = 1;
  EXPECT_EQ(d->pvt->GetImageOptions(d), 1u);
  void* web = nullptr;
  h.classes().FailCreation(KIVCLSID_WEBOBJECT, ECLASSNOTSUPPORT);  // a port without one
  EXPECT_EQ(d->pvt->GetWebObject(d, &web), 1);
  d->pvt->Release(d);
}

}  // namespace

namespace {

// Documents without all their element ends: a tag left unfinished by the end of the input, and
// a document cut by a full buffer. The cursor and the store's walks stay inside the document and
// answer from what is there.
TEST_F(DoxPosTest, UnbalancedDocuments) {
  // 01 25 03 x | 01 4F 4A a b 00 | 02: the p start tag has no end-of-start-tag byte, and the b's
  // end follows it.
  DoxTok_ParseString(&doc, "<b>x<p title='ab", -1);
  ASSERT_EQ(Dox_Length(&doc), 11);
  IDoxPos* p = At(4);
  EXPECT_TRUE(p->pvt->IsTagName(p, u"p"));
  KivWChar buf[32] = {};
  EXPECT_GT(p->pvt->GetAttrValueByName(p, u"title", buf, 32), 0);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_FALSE(p->pvt->FirstChild(p));
  EXPECT_FALSE(p->pvt->NextNode(p, nullptr));
  EXPECT_EQ(DoxPos_GetPos(p), 4);
  EXPECT_TRUE(p->pvt->Parent(p));
  EXPECT_EQ(DoxPos_GetPos(p), 0);
  IDoxPos* x = At(3);
  EXPECT_TRUE(x->pvt->NextSibling(x));
  EXPECT_EQ(DoxPos_GetPos(x), 4);
  EXPECT_FALSE(x->pvt->NextSibling(x));
  EXPECT_EQ(DoxPos_GetPos(x), 4);
  char text[8];
  EXPECT_EQ(Dox_GetText(&doc, 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "x");
  EXPECT_EQ(Dox_ElementEnd(&doc, 4), 11);

  // 01 32 03 | 01 4F 03 | a-i: the cut left both elements open.
  ASSERT_EQ(Dox_SetBufferSize(&doc, 18), 0);
  DoxTok_ParseString(&doc, "<div><p>abcdefghijklmnop</p></div>", -1);
  ASSERT_EQ(Dox_Length(&doc), 15);
  IDoxPos* t = At(6);
  EXPECT_FALSE(t->pvt->NextSibling(t));
  EXPECT_FALSE(t->pvt->PrevSibling(t));
  EXPECT_EQ(DoxPos_GetPos(t), 6);
  EXPECT_TRUE(t->pvt->Parent(t));
  EXPECT_EQ(DoxPos_GetPos(t), 3);
  EXPECT_TRUE(t->pvt->Parent(t));
  EXPECT_EQ(DoxPos_GetPos(t), 0);
  EXPECT_FALSE(t->pvt->Parent(t));
  EXPECT_FALSE(t->pvt->NextSibling(t));  // the div runs to the end of the document
  int depth = 0, visited = 0;
  while (t->pvt->NextNode(t, &depth)) ++visited;
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(Dox_ElementEnd(&doc, 0), 15);
  EXPECT_EQ(Dox_GetText(&doc, 0, text, sizeof text), 7);
  EXPECT_EQ(Dox_FindEnclosing(&doc, 6, TAG_DIV), 0);
}

}  // namespace
