// Writes zepviewer's test data into a folder: the JPEG, PNG and VXM pictures generated here, the
// BMP references decoded from those same pictures (so a good viewer draws them pixel for pixel),
// and the resource files zep_jpg.rzx, zep_png.rzx and zep_vxm.rzx that list them.
//
// zep_jpg.rzx: regular JPEGs at 1..3, progressive at 100, each with its string
// "width,height,colours,animated,frame width" and its reference at id + 5000; a damaged
// ("forgivable") JPEG at 200; the base of the corruption cases at 1000 (typed "image/jpg", so its
// header is 12 bytes long). zep_png.rzx: 26 PNGs at 1..26 (bit depths 1, 2, 4, 8 and 16 in groups
// of 4, 4, 4, 6 and 8) with references at 5001..5026. zep_vxm.rzx: the VXM picture at 5004.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Decode.h"
#include "testing/Encode.h"

namespace {

using pelk::image::Picture;
using namespace pelk::image::testing;

std::string g_dir;

bool Write(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream f(g_dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool WriteText(const std::string& name, const std::string& text) {
  std::ofstream f(g_dir + "/" + name, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

// The reference: the picture as our decoder reads it, as a 24-bit BMP.
bool Reference(const std::vector<uint8_t>& encoded, const std::string& name) {
  Picture pic;
  std::string why;
  if (!pelk::image::Decode(pelk::image::Format::kUnknown, encoded.data(), encoded.size(), &pic,
                           &why) ||
      pic.frames.empty()) {
    std::fprintf(stderr, "cannot decode %s: %s\n", name.c_str(), why.c_str());
    return false;
  }
  return Write(name, EncodeBmp(pic.frames[0], pic.width, pic.height));
}

struct Jpeg {
  int id, w, h;
  bool progressive;
};

// A picture whose red channel walks the levels of the bit depth, so grey and palette PNGs
// (which take red as the level) show each of them; green and blue follow the test pattern.
// Opaque: the BMP reference has no alpha.
std::vector<uint32_t> Levels(int w, int h, int depth) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  const int levels = depth >= 8 ? 256 : 1 << depth;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t base = PatternPixel(x, y, w, h);
      uint32_t level = static_cast<uint32_t>(((x + 3 * y) * 255) / (w + 3 * h - 4));
      if (depth < 8)
        level = static_cast<uint32_t>((((x / 4 + y / 4) % levels) * 255) / (levels - 1));
      px[static_cast<size_t>(y) * w + x] = (base & 0xFFFF0000u) | (level << 8) | 0xFFu;
    }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  g_dir = argv[1];
  bool ok = true;

  // ---- JPEG ----
  std::string jpg = "# zepviewer's JPEG test data (written when the module is built).\n";
  const Jpeg jpegs[] = {
      {1, 80, 60, false}, {2, 100, 50, false}, {3, 120, 90, false}, {100, 96, 72, true}};
  for (const Jpeg& j : jpegs) {
    auto bytes = EncodeJpeg(Pattern(j.w, j.h), j.w, j.h, 92, j.progressive);
    std::string name = "jpg" + std::to_string(j.id) + ".jpg";
    std::string ref = "jpg" + std::to_string(j.id) + "ref.bmp";
    ok = ok && Write(name, bytes) && Reference(bytes, ref);
    jpg += "image " + std::to_string(j.id) + " file:" + name + "\n";
    jpg += "string " + std::to_string(j.id) + " \"" + std::to_string(j.w) + "," +
           std::to_string(j.h) + ",0,0," + std::to_string(j.w) + "\"\n";
    jpg += "image " + std::to_string(j.id + 5000) + " file:" + ref + "\n";
  }
  // The forgivable picture: a JPEG cut short inside its entropy data.
  auto whole = EncodeJpeg(Pattern(80, 60), 80, 60, 92);
  std::vector<uint8_t> damaged(whole.begin(),
                               whole.begin() + static_cast<long>(whole.size() * 2 / 3));
  ok = ok && Write("jpg200.jpg", damaged);
  jpg += "image 200 file:jpg200.jpg \"image/jpeg\"\n";
  // The base of the corruption cases: long enough for the bytes they change.
  auto base = EncodeJpeg(Pattern(120, 90), 120, 90, 95);
  if (base.size() < 800) {
    std::fprintf(stderr, "the corruption base is too short (%zu bytes)\n", base.size());
    return 1;
  }
  ok = ok && Write("jpg1000.jpg", base);
  jpg += "image 1000 file:jpg1000.jpg \"image/jpg\"\n";
  ok = ok && WriteText("zep_jpg.rzx", jpg);

  // ---- PNG ----: colour type and depth of each of the 26 sub-cases.
  struct PngCase {
    int type, depth;
  };
  const PngCase pngs[26] = {
      {0, 1},  {3, 1},  {0, 1},  {3, 1},                    // 1 bit: grey, palette
      {0, 2},  {3, 2},  {0, 2},  {3, 2},                    // 2 bits
      {0, 4},  {3, 4},  {0, 4},  {3, 4},                    // 4 bits
      {0, 8},  {2, 8},  {3, 8},  {4, 8},  {6, 8},  {2, 8},  // 8 bits: grey, RGB, palette, GA, RGBA
      {0, 16}, {2, 16}, {4, 16}, {6, 16}, {0, 16}, {2, 16}, {4, 16}, {6, 16}};  // 16 bits
  std::string png = "# zepviewer's PNG test data (written when the module is built).\n";
  for (int i = 0; i < 26; ++i) {
    const int w = 32, h = 32;
    const PngCase& c = pngs[i];
    auto px = Levels(w, h, c.depth);
    if (i % 2) {  // the second of each pair the other way round
      std::vector<uint32_t> flipped(px.rbegin(), px.rend());
      px = flipped;
    }
    auto bytes = EncodePng(px, w, h, c.type, c.depth);
    std::string name = "png" + std::to_string(i + 1) + ".png";
    std::string ref = "png" + std::to_string(i + 1) + "ref.bmp";
    ok = ok && Write(name, bytes) && Reference(bytes, ref);
    png += "image " + std::to_string(i + 1) + " file:" + name + "\n";
    png += "image " + std::to_string(i + 5001) + " file:" + ref + "\n";
  }
  ok = ok && WriteText("zep_png.rzx", png);

  // ---- VXM ----: the stand-in's VXM viewers take any data; this is a short tagged block.
  std::vector<uint8_t> vxm = {'V', 'X', 'M', '1'};
  for (int i = 0; i < 60; ++i) vxm.push_back(static_cast<uint8_t>(i * 7));
  ok = ok && Write("vxm5004.vxm", vxm) &&
       WriteText("zep_vxm.rzx",
                 "# zepviewer's VXM test data (written when the module is built).\n"
                 "image 5004 file:vxm5004.vxm \"image/vxm\"\n");
  return ok ? 0 : 1;
}
