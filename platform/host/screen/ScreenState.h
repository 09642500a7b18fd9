// The screen's state inside one host, independent of the host itself: the screen bitmap, the
// font faces, the live controls and the hooks through which the host glue delivers commands and
// learns of activated menus. Objects handed to modules keep the state alive through a shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Bridge.h"
#include "Font.h"
#include "Kiv.h"
#include "KivControls.h"

namespace pelk {

class Control;
class MenuControl;

// Where a display draws: its destination (nullptr: the screen, else a bitmap it holds a
// reference to) and its clip. The displays of one applet share one.
struct DisplayTarget {
  IBmp* dest = nullptr;
  KivRect clip{};
  DisplayTarget() = default;
  DisplayTarget(const DisplayTarget&) = delete;
  DisplayTarget& operator=(const DisplayTarget&) = delete;
  ~DisplayTarget() {
    if (dest) IBMP_Release(dest);
  }
};

// What a test can read of any control.
struct MenuItemInfo {
  uint16_t id = 0;
  std::string text;
  KivEventParam data = 0;
};
struct ControlInfo {
  KivClsId cls = 0;    // KIVCLSID_MENUCTL, KIVCLSID_SOFTKEYCTL or KIVCLSID_STATIC
  KivClsId owner = 0;  // the applet that created it
  bool active = false;
  KivRect rect{};
  std::string title;
  std::string text;                 // static text only
  std::vector<MenuItemInfo> items;  // menus only
  int selection = -1;               // index into items, -1 for none
  int shownSelection = -1;          // menus only: the selection as last drawn
  uint32_t properties = 0;          // static text only
  // Static text only: the title and text as last drawn (what the screen shows, even after a
  // Reset). When the control was last drawn (0: never), static text and menus.
  std::string shownTitle;
  std::string shownText;
  uint64_t drawSeq = 0;
};

class ScreenState : public std::enable_shared_from_this<ScreenState> {
 public:
  // depth 16 gives a 5-6-5 screen, anything else 8-8-8 in 32-bit pixels.
  ScreenState(int width, int height, int depth);
  ~ScreenState();
  ScreenState(const ScreenState&) = delete;
  ScreenState& operator=(const ScreenState&) = delete;

  // The drawing target the displays of an applet share while any of them lives.
  std::shared_ptr<DisplayTarget> TargetFor(KivClsId owner);

  // A new screen bitmap of another size or depth (the device's screen changed before a run); a
  // bitmap someone still holds stays alive until released.
  // A size no bitmap can hold (Bitmap::Fits) gives an empty screen that clips every drawing.
  void Resize(int width, int height, int depth);
  int depth() const { return screen_->depth() == 16 ? 16 : 32; }
  // Whether the screen was made for this size and depth (it may be empty, see Resize).
  bool MadeFor(int width, int height, int depth) const {
    return width == askedWidth_ && height == askedHeight_ &&
           (depth == 16 ? 16 : 32) == this->depth();
  }

  Bitmap& screen() { return *screen_; }
  IBmp* screenBmp() { return screen_->iface(); }
  int width() const { return screen_->width(); }
  int height() const { return screen_->height(); }

  // Fonts: the display's own font of an ID (0x8000-0x8002; others: nullptr), the face behind a
  // system font class, and the switch to the fixed-metric test faces.
  IFont* BuiltinFont(int fontId);
  std::shared_ptr<FontFace> FaceForClass(KivClsId cls);
  void UseTestFont(bool on) { testFont_ = on; }
  bool testFont() const { return testFont_; }
  int LineHeight(int fontId);

  // The area a new softkey control gets.
  KivRect DefaultSoftkeyRect();

  // Live controls, in creation order.
  void Add(Control* c) { controls_.push_back(c); }
  void Remove(Control* c);
  const std::vector<Control*>& controls() const { return controls_; }
  bool Alive(const Control* c) const;
  std::vector<ControlInfo> Controls() const;
  uint64_t NextSeq() { return ++seq_; }

  // Calls of the displays that a test asserts on: updates and text, with the virtual time.
  struct UpdateRecord {
    uint64_t timeMs;
    bool deferred;
  };
  struct TextRecord {
    uint64_t timeMs;
    int font;
    std::string text;  // UTF-8
    int x, y;
    bool hasRect;
    KivRect rect;
    uint32_t flags;
    bool onScreen;  // drawn on the screen, not into another bitmap
  };
  void NoteUpdate(bool deferred) {
    updates_.push_back({Now(), deferred});
    if (onUpdate) onUpdate();
  }
  void NoteText(TextRecord r) {
    r.timeMs = Now();
    texts_.push_back(std::move(r));
  }
  const std::vector<UpdateRecord>& updates() const { return updates_; }
  const std::vector<TextRecord>& texts() const { return texts_; }
  // Drops the update and text records of an ended run.
  void ForgetRecords() {
    std::vector<UpdateRecord>().swap(updates_);
    std::vector<TextRecord>().swap(texts_);
  }

  // Hooks the host glue fills in.
  std::function<uint64_t()> clock;         // the virtual time
  std::function<KivClsId()> currentOwner;  // the applet whose code runs now
  std::function<void(KivClsId owner, uint16_t id, KivEventParam data)> postCommand;
  std::vector<std::function<void(MenuControl&)>> onMenuActivated;
  std::function<void()> onUpdate;  // after every display update
  // A scripted failure of IDISPLAY_Clone: the result it answers instead of cloning.
  std::function<std::optional<int>()> cloneFault;

 private:
  std::unique_ptr<Bitmap, void (*)(Bitmap*)> screen_;
  int askedWidth_ = 0, askedHeight_ = 0;  // the size the screen was made for
  struct FontSet {
    IFont* fonts[3] = {nullptr, nullptr, nullptr};
    std::shared_ptr<FontFace> faces[3];
  };
  FontSet& Set(bool test);
  FontSet real_;
  FontSet test_;
  bool realLoaded_ = false;
  bool testLoaded_ = false;
  bool testFont_ = false;
  std::vector<Control*> controls_;
  std::map<KivClsId, std::weak_ptr<DisplayTarget>> targets_;
  uint64_t seq_ = 0;
  uint64_t Now() const { return clock ? clock() : 0; }
  std::vector<UpdateRecord> updates_;
  std::vector<TextRecord> texts_;
};

// Drawing helpers shared by the display and the controls; every one clips to clip.
void PaintFill(IBmp* dst, const KivRect& r, const KivRect& clip, KivColor color);
void PaintFrame(IBmp* dst, const KivRect& r, const KivRect& clip, KivColor color, int thickness);
// Places text by the alignment flags in box (or at x, y) and draws it with the font.
int PaintText(IBmp* dst, IFont* font, const std::u16string& text, int x, int y, const KivRect& box,
              const KivRect& clip, uint32_t flags, KivColor fg, KivColor bg);
bool Intersect(const KivRect& a, const KivRect& b, KivRect* out);
KivRect BoundsOf(IBmp* bmp);
// Parses "x=HHHHHHHH,y=HHHHHHHH,..." of a pointer event; false when the text is too short.
bool ParsePointerText(const char* text, int* x, int* y);

// Common part of the screen controls: reference count, rectangle, activity and owner.
class Control {
 public:
  Control(std::shared_ptr<ScreenState> state, KivClsId cls);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  KivClsId cls() const { return cls_; }
  KivClsId owner() const { return owner_; }
  bool active() const { return active_; }
  const KivRect& rect() const { return rect_; }
  virtual ControlInfo Info() const = 0;
  virtual void Draw() = 0;

 protected:
  ControlInfo BaseInfo() const;
  std::shared_ptr<ScreenState> state_;
  KivClsId cls_;
  KivClsId owner_ = 0;
  bool active_ = false;
  KivRect rect_{};
};

// The menu control and the softkey control (the same operations, laid out differently).
class MenuControl : public Control, public kit::RefCounted<IMenu, MenuControl> {
 public:
  MenuControl(std::shared_ptr<ScreenState> state, KivClsId cls);
  bool softkey() const { return cls_ == KIVCLSID_SOFTKEYCTL; }
  // Changes with every activation (the tester answers each activation once).
  uint64_t activation() const { return activation_; }
  int selection() const { return sel_; }
  size_t itemCount() const { return items_.size(); }
  std::string ItemText(size_t i) const;
  ControlInfo Info() const override;
  void Draw() override;

  // Answers its own class, the menu's or the softkey's.
  int QueryInterface(KivClsId id, void** out);
  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp);
  boolean Redraw();
  void SetActive(boolean on);
  boolean IsActive() { return active_; }
  void SetRect(const KivRect* rc);
  void GetRect(KivRect* rc);
  void Reset();
  boolean SetTitle(const KivWChar* title);
  boolean AddItem(uint16_t id, const KivWChar* text, KivEventParam data);
  boolean SetItemText(uint16_t id, const KivWChar* text);
  void SetSel(uint16_t id);
  uint16_t GetSel();
  boolean DeleteAll();

 private:
  struct Item {
    uint16_t id;
    std::u16string text;
    KivEventParam data;
  };
  int RowHeight();
  int TitleHeight();
  KivRect ItemRect(int index);
  int ItemAt(int x, int y);
  void Choose(int index);
  void Move(int delta);

  std::u16string title_;
  std::vector<Item> items_;
  int sel_ = -1;
  int shownSel_ = -1;
  int top_ = 0;  // first visible item of a vertical menu
  int pressed_ = -1;
  uint64_t activation_ = 0;
  uint64_t drawSeq_ = 0;  // when it was last drawn (ControlInfo::drawSeq)
};

class StaticTextControl : public Control,
                          public kit::RefCounted<IStaticText, StaticTextControl, KIVCLSID_STATIC> {
 public:
  explicit StaticTextControl(std::shared_ptr<ScreenState> state);
  ControlInfo Info() const override;
  void Draw() override;

  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp);
  boolean Redraw();
  void SetActive(boolean on);
  boolean IsActive() { return active_; }
  void SetRect(const KivRect* rc);
  void GetRect(KivRect* rc);
  void SetProperties(uint32_t props) { props_ = props; }
  uint32_t GetProperties() { return props_; }
  void Reset();
  boolean SetText(const KivWChar* title, const KivWChar* text, int fntTitle, int fntText);

 private:
  struct Line {
    std::u16string text;
    bool title;
  };
  std::vector<Line> Layout();
  int VisibleLines(const std::vector<Line>& lines);

  std::u16string title_;
  std::u16string text_;
  int fntTitle_ = KIV_FONT_BOLD;
  int fntText_ = KIV_FONT_NORMAL;
  uint32_t props_ = 0;
  int scroll_ = 0;
  std::u16string shownTitle_;
  std::u16string shownText_;
  uint64_t drawSeq_ = 0;
};

}  // namespace pelk
