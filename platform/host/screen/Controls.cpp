// The menu, softkey and static text controls: layout, drawing on the screen, keys and pointer.
#include <algorithm>

#include "ScreenState.h"

namespace pelk {
namespace {

const KivColor kWhite = MakeColor(255, 255, 255);
const KivColor kBlack = MakeColor(0, 0, 0);
const KivColor kTitleBg = MakeColor(0, 0, 128);
const KivColor kSelectBg = MakeColor(0, 80, 176);
const KivColor kBarBg = MakeColor(208, 208, 208);
const KivColor kBarLine = MakeColor(96, 96, 96);

// The entries are positional, so their order must match the fields of IMenuVtbl; swapping two of
// the same type still compiles but sends calls to the wrong method. Plain menus and softkey bars
// share this table, since both are MenuControl objects.
const IMenuVtbl kMenuVtbl = {
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::AddRef>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::Release>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::QueryInterface>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::HandleEvent>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::Redraw>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::SetActive>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::IsActive>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::SetRect>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::GetRect>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::Reset>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::SetTitle>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::AddItem>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::SetItemText>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::SetSel>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::GetSel>,
    kit::Bridge<IMenu, MenuControl>::Slot<&MenuControl::DeleteAll>,
};

// Same positional rule as the menu table, but here the two property slots come between GetRect and
// Reset.
const IStaticTextVtbl kStaticVtbl = {
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::AddRef>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::Release>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::QueryInterface>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::HandleEvent>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::Redraw>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::SetActive>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::IsActive>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::SetRect>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::GetRect>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::SetProperties>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::GetProperties>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::Reset>,
    kit::Bridge<IStaticText, StaticTextControl>::Slot<&StaticTextControl::SetText>,
};

// Takes units up to the terminating zero, and a null pointer gives an empty string. The controls
// keep this copy, so a caller may reuse its buffer after the call.
std::u16string Copy(const KivWChar* s) {
  std::u16string out;
  if (s) {
    while (*s) out.push_back(*s++);
  }
  return out;
}

// Narrows int results to the 16-bit fields without a range check, so coordinates and sizes must
// fit in int16_t.
KivRect MakeRect(int x, int y, int w, int h) {
  return KivRect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                 static_cast<int16_t>(h)};
}

bool IsPointer(KivEvent evt) {
  return evt == EVT_PEN_DOWN || evt == EVT_PEN_MOVE || evt == EVT_PEN_UP;
}

// The right and bottom edges are exclusive, so two touching cells cannot both claim a point: in a
// rectangle at x 0 with width 64, x 63 is inside and 64 is not.
bool Inside(const KivRect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.dx && y < r.y + r.dy;
}

}  // namespace

// The owner is read once, here, so the currentOwner hook must be set before a control is created
// if its commands are to reach that owner. The state receives a raw pointer, which the destructor
// takes back; the shared_ptr keeps the state alive until then.
Control::Control(std::shared_ptr<ScreenState> state, KivClsId cls)
    : state_(std::move(state)), cls_(cls) {
  if (state_->currentOwner) owner_ = state_->currentOwner();
  rect_ = MakeRect(0, 0, state_->width(), state_->height());
  state_->Add(this);
}

Control::~Control() { state_->Remove(this); }

ControlInfo Control::BaseInfo() const {
  ControlInfo i;
  i.cls = cls_;
  i.owner = owner_;
  i.active = active_;
  i.rect = rect_;
  return i;
}

// ---- menus and softkeys ----

MenuControl::MenuControl(std::shared_ptr<ScreenState> state, KivClsId cls)
    : Control(std::move(state), cls), RefCounted(&kMenuVtbl) {
  // Replaces the whole-screen rectangle that the base constructor has just set.
  if (softkey()) rect_ = state_->DefaultSoftkeyRect();
}

std::string MenuControl::ItemText(size_t i) const {
  return i < items_.size() ? Utf16ToUtf8(items_[i].text) : std::string();
}

// Reports the selection as it is set beside the one last drawn; they differ when SetSel or a reset
// has not yet been followed by a draw. Both are indexes into the items, not IDs, with -1 for none.
ControlInfo MenuControl::Info() const {
  ControlInfo i = BaseInfo();
  i.title = Utf16ToUtf8(title_);
  for (const Item& it : items_) i.items.push_back({it.id, Utf16ToUtf8(it.text), it.data});
  i.selection = sel_;
  i.shownSelection = shownSel_;
  i.drawSeq = drawSeq_;
  return i;
}

// Success hands out a counted reference that the caller has to release. For an unknown ID the out
// pointer is cleared, so no stale pointer is left behind.
int MenuControl::QueryInterface(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  if (id == KIVIID_IQI || id == cls_) {
    AddRef();
    *out = iface();
    return SUCCESS;
  }
  *out = nullptr;
  return ECLASSNOTSUPPORT;
}

int MenuControl::RowHeight() { return state_->LineHeight(KIV_FONT_NORMAL) + 4; }

int MenuControl::TitleHeight() {
  return title_.empty() || softkey() ? 0 : state_->LineHeight(KIV_FONT_BOLD) + 4;
}

// Needs a valid item index; for softkeys an empty list would divide by zero. Each edge is computed
// from the full width, so rounding leaves no gaps: 176 pixels over three buttons gives edges 0,
// 58, 117 and 176, thus widths 58, 59 and 59.
KivRect MenuControl::ItemRect(int index) {
  const int n = static_cast<int>(items_.size());
  if (softkey()) {
    int x0 = rect_.x + index * rect_.dx / n, x1 = rect_.x + (index + 1) * rect_.dx / n;
    return MakeRect(x0, rect_.y, x1 - x0, rect_.dy);
  }
  int row = RowHeight();
  return MakeRect(rect_.x, rect_.y + TitleHeight() + (index - top_) * row, rect_.dx, row);
}

// Gives -1 for the title row and for empty space below the items. Rows scrolled off above are
// skipped by starting at top_, so the answer follows the scroll position the last Draw settled.
int MenuControl::ItemAt(int x, int y) {
  if (!Inside(rect_, x, y)) return -1;
  for (int i = softkey() ? 0 : top_; i < static_cast<int>(items_.size()); ++i) {
    KivRect r = ItemRect(i);
    // Menu rows run downwards, so once one starts below the rectangle the rest do too.
    if (r.y >= rect_.y + rect_.dy) break;
    if (Inside(r, x, y)) return i;
  }
  return -1;
}

void MenuControl::Draw() {
  // Noted before painting so that Info can tell what is on the screen from what has been set
  // since.
  shownSel_ = sel_;
  drawSeq_ = state_->NextSeq();
  IBmp* dst = state_->screenBmp();
  const KivRect clip = rect_;
  IFont* font = state_->BuiltinFont(KIV_FONT_NORMAL);
  if (softkey()) {
    PaintFill(dst, rect_, clip, kBarBg);
    PaintFill(dst, MakeRect(rect_.x, rect_.y, rect_.dx, 1), clip, kBarLine);
    for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
      KivRect r = ItemRect(i);
      bool sel = i == sel_;
      // The inset keeps the one-pixel line along the top of the bar visible and leaves a grey
      // border around the highlight.
      if (sel) PaintFill(dst, MakeRect(r.x + 1, r.y + 2, r.dx - 2, r.dy - 3), clip, kSelectBg);
      PaintText(dst, font, items_[i].text, 0, 0, r, clip,
                KIV_DTF_ALIGN_CENTER | KIV_DTF_ALIGN_MIDDLE | KIV_DTF_TRANSPARENT,
                sel ? kWhite : kBlack, sel ? kSelectBg : kBarBg);
    }
    return;
  }
  PaintFill(dst, rect_, clip, kWhite);
  const int th = TitleHeight();
  if (th > 0) {
    KivRect tr = MakeRect(rect_.x, rect_.y, rect_.dx, th);
    PaintFill(dst, tr, clip, kTitleBg);
    PaintText(dst, state_->BuiltinFont(KIV_FONT_BOLD), title_, 0, 0, tr, clip,
              KIV_DTF_ALIGN_CENTER | KIV_DTF_ALIGN_MIDDLE | KIV_DTF_TRANSPARENT, kWhite, kTitleBg);
  }
  const int row = RowHeight();
  // Counts whole rows: 220 pixels without a title and rows of 14 give 15. The minimum of 1 keeps
  // the scroll arithmetic valid when the rectangle is too low for a row.
  const int visible = std::max(1, (rect_.dy - th) / row);
  // Scrolls just far enough to show the selection: with 15 visible rows and top_ 0, selecting
  // index 15 moves top_ to 1.
  if (sel_ >= 0) {
    if (sel_ < top_) top_ = sel_;
    if (sel_ >= top_ + visible) top_ = sel_ - visible + 1;
  }
  // Pulls the list back when it has become shorter or the rectangle taller, so no blank rows show
  // while items are hidden above. It also holds top_ at 0 when everything fits.
  top_ = std::clamp(top_, 0, std::max(0, static_cast<int>(items_.size()) - visible));
  for (int i = top_; i < static_cast<int>(items_.size()) && i < top_ + visible; ++i) {
    KivRect r = ItemRect(i);
    bool sel = i == sel_;
    if (sel) PaintFill(dst, r, clip, kSelectBg);
    KivRect textBox = MakeRect(r.x + 4, r.y, r.dx - 4, r.dy);
    PaintText(dst, font, items_[i].text, 0, 0, textBox, clip,
              KIV_DTF_ALIGN_LEFT | KIV_DTF_ALIGN_MIDDLE | KIV_DTF_TRANSPARENT,
              sel ? kWhite : kBlack, sel ? kSelectBg : kWhite);
  }
}

boolean MenuControl::Redraw() {
  Draw();
  return TRUE;
}

// Activating an active menu redraws it but does not notify the listeners again. Deactivating drops
// a pending press, so a later pen up cannot choose an item; the pixels stay as they are.
void MenuControl::SetActive(boolean on) {
  bool was = active_;
  active_ = on != 0;
  if (!active_) {
    pressed_ = -1;
    return;
  }
  Draw();
  if (!was) {
    activation_ = state_->NextSeq();
    // Listeners may arm work for later but never run a module's code from inside this call.
    auto listeners = state_->onMenuActivated;
    // The loop runs over a copy, so a listener may add or remove entries in the state's list
    // without upsetting the iteration.
    for (auto& fn : listeners) fn(*this);
  }
}

// Changes the layout without painting; the new rectangle shows at the next draw, though pointer
// hits use it at once. Null is ignored.
void MenuControl::SetRect(const KivRect* rc) {
  if (rc) rect_ = *rc;
}

void MenuControl::GetRect(KivRect* rc) {
  if (rc) *rc = rect_;
}

// The rectangle, the active flag and the record of what was last drawn survive, and nothing is
// repainted.
void MenuControl::Reset() {
  title_.clear();
  items_.clear();
  sel_ = -1;
  top_ = 0;
  pressed_ = -1;
}

boolean MenuControl::SetTitle(const KivWChar* title) {
  title_ = Copy(title);
  return TRUE;
}

// Refuses a duplicate ID and leaves the list unchanged, which lets SetItemText and SetSel treat an
// ID as naming one item.
boolean MenuControl::AddItem(uint16_t id, const KivWChar* text, KivEventParam data) {
  for (const Item& it : items_) {
    if (it.id == id) return FALSE;
  }
  // No item is selected until the owner selects one or a key moves the selection.
  items_.push_back(Item{id, Copy(text), data});
  return TRUE;
}

boolean MenuControl::SetItemText(uint16_t id, const KivWChar* text) {
  for (Item& it : items_) {
    if (it.id == id) {
      it.text = Copy(text);
      return TRUE;
    }
  }
  return FALSE;
}

void MenuControl::SetSel(uint16_t id) {
  // An ID that is not in the menu leaves nothing selected.
  sel_ = -1;
  // Stores the index, since drawing and key moves work by position. The menu is not redrawn here.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].id == id) sel_ = static_cast<int>(i);
  }
}

// With nothing selected the result is 0, the same as for a selected item whose ID is 0. The index
// is valid because the methods that clear the items also reset sel_.
uint16_t MenuControl::GetSel() { return sel_ >= 0 ? items_[static_cast<size_t>(sel_)].id : 0; }

// Unlike Reset, this keeps the title.
boolean MenuControl::DeleteAll() {
  items_.clear();
  sel_ = -1;
  top_ = 0;
  pressed_ = -1;
  return TRUE;
}

// With nothing selected, either direction selects the first item. After that the selection stops
// at both ends instead of wrapping round.
void MenuControl::Move(int delta) {
  if (items_.empty()) return;
  int n = static_cast<int>(items_.size());
  sel_ = sel_ < 0 ? 0 : std::clamp(sel_ + delta, 0, n - 1);
  Draw();
}

// The range check lets callers pass -1, so the select key on a menu without a selection posts
// nothing.
void MenuControl::Choose(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  if (state_->postCommand) state_->postCommand(owner_, items_[index].id, items_[index].data);
}

// TRUE means the event was used. The select key counts as used even when there is nothing to
// choose, while keys of the other axis, such as left and right on a plain menu, are declined.
boolean MenuControl::HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
  if (!active_) return FALSE;
  if (evt == EVT_KEY) {
    const uint16_t prev = softkey() ? KIV_KEY_LEFT : KIV_KEY_UP;
    const uint16_t next = softkey() ? KIV_KEY_RIGHT : KIV_KEY_DOWN;
    if (wp == prev || wp == next) {
      Move(wp == prev ? -1 : 1);
      return TRUE;
    }
    if (wp == KIV_KEY_SELECT) {
      Choose(sel_);
      return TRUE;
    }
    return FALSE;
  }
  if (IsPointer(evt)) {
    int x, y;
    // For pointer events dwp carries the address of a text with the coordinates, not a number; a
    // text that does not parse is declined.
    if (!ParsePointerText(reinterpret_cast<const char*>(dwp), &x, &y)) return FALSE;
    int at = ItemAt(x, y);
    if (evt == EVT_PEN_DOWN) {
      if (!Inside(rect_, x, y)) return FALSE;
      // A press on the title or on empty space stores -1: it is used up, but no item can be chosen
      // on release.
      pressed_ = at;
      if (at >= 0 && at != sel_) {
        sel_ = at;
        Draw();
      }
      return TRUE;
    }
    if (evt == EVT_PEN_MOVE) return pressed_ >= 0 || Inside(rect_, x, y);
    // Pen up: chooses the item it went down on, when it comes up on it too.
    bool chosen = pressed_ >= 0 && at == pressed_;
    // Must be worked out before pressed_ is cleared, so that a release outside the rectangle still
    // counts as ours when the press began on an item.
    bool mine = pressed_ >= 0 || Inside(rect_, x, y);
    pressed_ = -1;
    if (chosen) Choose(at);
    return mine;
  }
  return FALSE;
}

// ---- static text ----

StaticTextControl::StaticTextControl(std::shared_ptr<ScreenState> state)
    : Control(std::move(state), KIVCLSID_STATIC), RefCounted(&kStaticVtbl) {}

ControlInfo StaticTextControl::Info() const {
  ControlInfo i = BaseInfo();
  i.title = Utf16ToUtf8(title_);
  i.text = Utf16ToUtf8(text_);
  i.properties = props_;
  i.shownTitle = Utf16ToUtf8(shownTitle_);
  i.shownText = Utf16ToUtf8(shownText_);
  i.drawSeq = drawSeq_;
  return i;
}

// Splits title and text into drawable lines at newlines and, with KIV_ST_WRAP, at the width. Draw
// and HandleEvent both call it afresh, so drawing and scrolling agree on the line count. The 4
// pixels taken off the width are the 2-pixel margins Draw leaves on each side.
std::vector<StaticTextControl::Line> StaticTextControl::Layout() {
  std::vector<Line> lines;
  const int avail = std::max(1, rect_.dx - 4);
  auto add = [&](const std::u16string& s, bool title) {
    IFont* f = state_->BuiltinFont(title ? fntTitle_ : fntText_);
    if (!f) f = state_->BuiltinFont(KIV_FONT_NORMAL);
    size_t start = 0;
    // Running up to and including the size makes a trailing newline yield a last empty line: "a\n"
    // gives "a" and "".
    while (start <= s.size()) {
      size_t nl = s.find(u'\n', start);
      std::u16string para = s.substr(start, nl == std::u16string::npos ? nl : nl - start);
      if (!(props_ & KIV_ST_WRAP)) {
        lines.push_back({para, title});
      } else {
        // Greedy wrap at blanks; a word wider than the line is cut where it stops fitting.
        std::u16string rest = para;
        // The body runs at least once, so an empty paragraph still takes up a line.
        do {
          int fits = 0, w = 0;
          IFONT_MeasureText(f, rest.c_str(), static_cast<int>(rest.size()), avail, &fits, &w);
          // Taking at least one character guarantees progress when not even one fits.
          size_t cut = static_cast<size_t>(std::max(fits, 1));
          if (cut < rest.size()) {
            // The search includes the character just after the fitting part. With 10 characters
            // per line, "three four five six" has a blank at index 10, so "three four" stays
            // whole. A blank at index 0 is passed over, as cutting there would give an empty line.
            size_t blank = rest.rfind(u' ', cut);
            if (blank != std::u16string::npos && blank > 0) cut = blank;
          }
          lines.push_back({rest.substr(0, cut), title});
          size_t next = cut;
          while (next < rest.size() && rest[next] == u' ') ++next;
          rest = rest.substr(std::min(next, rest.size()));
        } while (!rest.empty());
      }
      if (nl == std::u16string::npos) break;
      start = nl + 1;
    }
  };
  if (!title_.empty()) add(title_, true);
  if (!text_.empty()) add(text_, false);
  return lines;
}

// Counts the lines that fit completely from scroll_ on, adding each line's own height because
// title and text fonts may differ. Draw also paints a last line that is cut off, which is not
// counted here.
int StaticTextControl::VisibleLines(const std::vector<Line>& lines) {
  int y = 0, n = 0;
  for (size_t i = static_cast<size_t>(scroll_); i < lines.size(); ++i) {
    y += state_->LineHeight(lines[i].title ? fntTitle_ : fntText_);
    if (y > rect_.dy) break;
    ++n;
  }
  return n;
}

void StaticTextControl::Draw() {
  shownTitle_ = title_;
  shownText_ = text_;
  drawSeq_ = state_->NextSeq();
  IBmp* dst = state_->screenBmp();
  const KivRect clip = rect_;
  PaintFill(dst, rect_, clip, kWhite);
  std::vector<Line> lines = Layout();
  // New text, properties or a new rectangle may have changed the line count since the last scroll,
  // so the index is brought back into range before use.
  scroll_ = std::clamp(scroll_, 0, std::max(0, static_cast<int>(lines.size()) - 1));
  int y = rect_.y;
  for (size_t i = static_cast<size_t>(scroll_); i < lines.size() && y < rect_.y + rect_.dy; ++i) {
    const Line& l = lines[i];
    const int font = l.title ? fntTitle_ : fntText_;
    IFont* f = state_->BuiltinFont(font);
    // The same fallback as in Layout, so text is drawn with the font it was measured with.
    if (!f) f = state_->BuiltinFont(KIV_FONT_NORMAL);
    const int h = state_->LineHeight(font);
    const bool center = (props_ & (l.title ? KIV_ST_CENTERTITLE : KIV_ST_CENTERTEXT)) != 0;
    KivRect box = MakeRect(rect_.x + 2, y, rect_.dx - 4, h);
    PaintText(dst, f, l.text, 0, 0, box, clip,
              (center ? KIV_DTF_ALIGN_CENTER : KIV_DTF_ALIGN_LEFT) | KIV_DTF_ALIGN_TOP |
                  KIV_DTF_TRANSPARENT,
              kBlack, kWhite);
    y += h;
  }
}

boolean StaticTextControl::Redraw() {
  Draw();
  return TRUE;
}

void StaticTextControl::SetActive(boolean on) {
  active_ = on != 0;
  if (active_) Draw();
}

void StaticTextControl::SetRect(const KivRect* rc) {
  if (rc) rect_ = *rc;
}

void StaticTextControl::GetRect(KivRect* rc) {
  if (rc) *rc = rect_;
}

// Fonts, properties and rectangle are kept, and so is the record of the text last drawn.
void StaticTextControl::Reset() {
  title_.clear();
  text_.clear();
  scroll_ = 0;
}

// A font of 0 keeps the one in use. Nothing is painted until a redraw or activation.
boolean StaticTextControl::SetText(const KivWChar* title, const KivWChar* text, int fntTitle,
                                   int fntText) {
  title_ = Copy(title);
  text_ = Copy(text);
  if (fntTitle) fntTitle_ = fntTitle;
  if (fntText) fntText_ = fntText;
  scroll_ = 0;
  return TRUE;
}

// Returns FALSE when the text cannot move further, so a key pressed at either end is left unused.
boolean StaticTextControl::HandleEvent(KivEvent evt, uint16_t wp, KivEventParam) {
  if (!active_ || evt != EVT_KEY || (wp != KIV_KEY_UP && wp != KIV_KEY_DOWN)) return FALSE;
  std::vector<Line> lines = Layout();
  // Four lines with three visible give a largest scroll of 1.
  int maxScroll = static_cast<int>(lines.size()) - VisibleLines(lines);
  int next = std::clamp(scroll_ + (wp == KIV_KEY_UP ? -1 : 1), 0, std::max(0, maxScroll));
  // Once the last line is fully visible, a further down key must not scroll blank space into view.
  if (wp == KIV_KEY_DOWN && VisibleLines(lines) + scroll_ >= static_cast<int>(lines.size())) {
    next = scroll_;
  }
  if (next == scroll_) return FALSE;
  scroll_ = next;
  Draw();
  return TRUE;
}

}  // namespace pelk
