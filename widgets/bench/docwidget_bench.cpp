// Benchmarks of the document widget's layout and drawing on the stand-in's display: generated
// pages of 8 to 60 KB laid out (Dox_Layout) and drawn (Dox_Draw), with the DejaVu faces and with
// the fixed-metric test font. Each reports bytes per second and the font measuring calls per KB
// of page; the layout runs also fit their complexity against the page size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DoxLayout.h"
#include "DoxTokenizer.h"
#include "DoxView.h"
#include "FormControl.h"
#include "FormWidgets.h"
#include "Host.h"
#include "KivFont.h"
#include "KivHelper.h"
#include "Services.h"
#include "WidgetServices.h"
#include "dox.h"
#include "screen/Bitmap.h"
#include "screen/Screen.h"

namespace {

constexpr int kViewWidth = 176;
constexpr int kViewHeight = 220;

// A page of ordinary markup: headings, paragraphs with links and emphasis, a list, a table and
// a form, repeated to about `bytes` bytes.
std::string MakePage(size_t bytes) {
  const std::string head = "<html><head><title>Bench</title></head><body>";
  const std::string block =
      "<h2>Section heading</h2><p>Some running text with a <a href=\"/page?id=1\">link</a> "
      "and <b>bold</b> and <i>italic</i> words that wrap over several lines of the view, "
      "with a longer sentence after it to fill the paragraph out.</p>\n"
      "<ul><li>first item<li>second item<li>third item</ul>"
      "<table><tr><td>cell a<td>cell b<tr><td>cell c<td>cell d</table>"
      "<form action=/f><input type=checkbox name=c checked> tick <input type=submit value=Go>"
      "</form><hr>\n";
  std::string page = head;
  while (page.size() + block.size() < bytes) page += block;
  return page + "</body></html>";
}

// A view model that takes the store's events and keeps none.
uint32_t One(IModel*) { return 1; }
int NoInterface(IModel*, KivClsId, void** pp) {
  *pp = nullptr;
  return 3;
}
int NoListener(IModel*, ModelListener*) { return 0; }
void Drop(IModel*, ModelEvent*) {}
const IModelVtbl kSinkVtbl = {One, One, NoInterface, NoListener, Drop};
struct Sink {
  const IModelVtbl* pvt = &kSinkVtbl;
};

// A font that counts the measuring calls and passes every call to the font it wraps.
struct CountingFont {
  const IFontVtbl* pvt;
  IFont* inner;
  int64_t* measures;
  static CountingFont* Of(IFont* p) { return reinterpret_cast<CountingFont*>(p); }
  static uint32_t AddRef(IFont*) { return 1; }
  static uint32_t Release(IFont*) { return 1; }
  static int QueryInterface(IFont* p, KivClsId id, void** pp) {
    return Of(p)->inner->pvt->QueryInterface(Of(p)->inner, id, pp);
  }
  static int DrawText(IFont* p, IBmp* dst, int x, int y, const KivWChar* t, int n,
                      KivNativeColor fg, KivNativeColor bg, const KivRect* clip, uint32_t flags) {
    return Of(p)->inner->pvt->DrawText(Of(p)->inner, dst, x, y, t, n, fg, bg, clip, flags);
  }
  static int MeasureText(IFont* p, const KivWChar* t, int n, int max, int* fits, int* width) {
    ++*Of(p)->measures;
    return Of(p)->inner->pvt->MeasureText(Of(p)->inner, t, n, max, fits, width);
  }
  static int GetInfo(IFont* p, KivFontInfo* info, int size) {
    return Of(p)->inner->pvt->GetInfo(Of(p)->inner, info, size);
  }
};
const IFontVtbl kCountingVtbl = {CountingFont::AddRef,         CountingFont::Release,
                                 CountingFont::QueryInterface, CountingFont::DrawText,
                                 CountingFont::MeasureText,    CountingFont::GetInfo};

// A host with the display, a document store holding the page and counting fonts in its slots.
class Stage {
 public:
  Stage(size_t bytes, bool testFont) : host_(Options()) {
    gpKivHelper = host_.helper();
    pelk::UseTestFont(host_, testFont);
    pelk::widgets::RegisterFormWidgets(host_);
    void* obj = nullptr;
    ISHELL_CreateInstance(host_.shell(), KIVCLSID_DISPLAY, &obj);
    display_ = static_cast<IDisplay*>(obj);
    bmp_ = new pelk::Bitmap(kViewWidth, kViewHeight, KIV_SCHEME_888);
    IDISPLAY_SetDestination(display_, bmp_->iface());
    canvas_ = new pelk::widgets::DisplayCanvas(display_);
    ok_ = Dox_Init(&doc, host_.shell(), reinterpret_cast<IModel*>(&sink_), nullptr) == 0 &&
          FormTable_Init(&doc) == 0 && Dox_Resize(&doc, DOX_MAX_BUFSIZE, TRUE) == 0;
    for (int i = 0; ok_ && i < 4; ++i) {
      IFont* f = doc.fonts[i].piFont;
      if (!f) continue;
      IFONT_AddRef(f);
      fonts_[i] = CountingFont{&kCountingVtbl, f, &measures};
      Dox_SetFont(&doc, i, reinterpret_cast<IFont*>(&fonts_[i]));
    }
    page = MakePage(bytes);
    ok_ = ok_ && DoxTok_ParseString(&doc, page.c_str(), static_cast<int>(page.size())) >= 0;
    KivRect rc{0, 0, kViewWidth, kViewHeight};
    Dox_SetExtent(&doc, &rc);
  }
  ~Stage() {
    Dox_Free(&doc);
    for (CountingFont& f : fonts_)
      if (f.inner) IFONT_Release(f.inner);
    canvas_->Release();
    IDISPLAY_SetDestination(display_, nullptr);
    IDISPLAY_Release(display_);
    bmp_->Release();
    gpKivHelper = nullptr;
  }
  bool ok() const { return ok_; }
  ICanvas* canvas() { return canvas_->canvas(); }

  DoxDoc doc{};
  std::string page;
  int64_t measures = 0;

 private:
  static pelk::Host::Options Options() {
    pelk::Host::Options o;
    o.services = pelk::StandardServices();
    o.outDir = std::filesystem::temp_directory_path() / "pelk-bench" / "docwidget";
    std::filesystem::remove_all(o.outDir);
    return o;
  }
  pelk::Host host_;
  IDisplay* display_ = nullptr;
  pelk::Bitmap* bmp_ = nullptr;
  pelk::widgets::DisplayCanvas* canvas_ = nullptr;
  Sink sink_;
  CountingFont fonts_[4]{};
  bool ok_ = false;
};

void Report(benchmark::State& state, const Stage& s) {
  auto bytes = static_cast<int64_t>(s.page.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.SetComplexityN(bytes);
  double kb = static_cast<double>(bytes) / 1024.0;
  state.counters["measures_per_KB"] = benchmark::Counter(
      static_cast<double>(s.measures) / static_cast<double>(state.iterations()) / kb);
}

void Layout(benchmark::State& state, bool testFont) {
  Stage s(static_cast<size_t>(state.range(0)), testFont);
  if (!s.ok()) {
    state.SkipWithError("the page could not be set up");
    return;
  }
  for (auto _ : state) {
    Dox_Layout(&s.doc);
    benchmark::DoNotOptimize(s.doc.nDisplayCount);
  }
  Report(state, s);
}

void Draw(benchmark::State& state, bool testFont) {
  Stage s(static_cast<size_t>(state.range(0)), testFont);
  if (!s.ok()) {
    state.SkipWithError("the page could not be set up");
    return;
  }
  Dox_Layout(&s.doc);
  s.measures = 0;
  for (auto _ : state) Dox_Draw(&s.doc, s.canvas(), 0, 0);
  Report(state, s);
}

void BM_Dox_Layout_DejaVu(benchmark::State& state) { Layout(state, false); }
void BM_Dox_Layout_TestFont(benchmark::State& state) { Layout(state, true); }
void BM_Dox_Draw_DejaVu(benchmark::State& state) { Draw(state, false); }
void BM_Dox_Draw_TestFont(benchmark::State& state) { Draw(state, true); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (int kb : {8, 16, 24, 32, 40, 48, 60}) b->Arg(kb << 10);
}

// The layout fits its complexity over five repetitions of every size, run interleaved (see
// main), so that a busy machine's noise spreads over all sizes instead of bending the fit.
BENCHMARK(BM_Dox_Layout_DejaVu)
    ->Apply(Sizes)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oAuto);
BENCHMARK(BM_Dox_Layout_TestFont)
    ->Apply(Sizes)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oAuto);
BENCHMARK(BM_Dox_Draw_DejaVu)->Apply(Sizes);
BENCHMARK(BM_Dox_Draw_TestFont)->Apply(Sizes);

}  // namespace

// Runs with random interleaving unless the command line says otherwise (a later flag wins).
int main(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::unique_ptr<char*[]> args(new char*[static_cast<size_t>(argc) + 2]);
  int n = 0;
  args[n++] = argv[0];
  args[n++] = interleave;
  for (int i = 1; i < argc; ++i) args[n++] = argv[i];
  args[n] = nullptr;
  benchmark::Initialize(&n, args.get());
  if (benchmark::ReportUnrecognizedArguments(n, args.get())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
