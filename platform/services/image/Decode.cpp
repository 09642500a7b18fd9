// The decoders behind the stand-in's viewers (see Decode.h).
#include "Decode.h"

#include <gif_lib.h>
#include <png.h>
#include <strings.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace pelk::image {
namespace {

// Turns JPEG, PNG, GIF and BMP bytes held in memory into frames of 32-bit pixels packed blue,
// green, red, alpha from the high byte down. Decode clears the Picture and picks one decoder by
// the given format or by signature; each decoder checks the size before allocating pixels and
// reports failure through Fail. The JPEG and PNG libraries leave on error by longjmp, so an outer
// function owns the state and an inner Run function makes the calls that may jump. GIF composes
// its frames on one canvas, while BMP is parsed here by hand.
constexpr uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return (b << 24) | (g << 16) | (r << 8) | a;
}

// The limit is on the area, not on a side: 4096 x 1024 passes just as 2048 x 2048 does. The
// callers' values fit in 32 bits, so the 64-bit product cannot wrap.
bool SizeOk(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w * h <= kMaxPixels; }

// Returns false in every case so that a decoder can report and leave in one statement; why may be
// null.
bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// ---------------------------------------------------------------------------------------------
// JPEG. libjpeg reports fatal errors through error_exit, which must not return: it jumps back
// to the set-up point. Everything that lives across the jump is in JpegState, owned by the
// caller, so no C++ object of the jumping frame is skipped.

struct JpegError {
  // Must stay the first member: JpegErrorExit casts the library's pointer to mgr back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegState {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::vector<uint8_t> row;
  Picture* out = nullptr;
  // Set once jpeg_create_decompress has returned; an error inside that call leaves it false, and
  // DecodeJpeg then skips the destroy.
  bool created = false;
};

void JpegErrorExit(j_common_ptr cinfo) {
  // The message is formatted before the jump, while the library's error details are still at hand;
  // DecodeJpeg later hands the text to its caller.
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Takes the place of the library's printing of warnings and traces. Damaged data that libjpeg can
// work around arrives here instead of at error_exit, so decoding simply goes on.
void JpegQuiet(j_common_ptr, int) {}

bool JpegRun(JpegState* st, const uint8_t* data, size_t size) {
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // an error through it. The two overrides follow jpeg_std_error because that call fills in every
  // handler.
  st->cinfo.err = jpeg_std_error(&st->err.mgr);
  st->err.mgr.error_exit = JpegErrorExit;
  st->err.mgr.emit_message = JpegQuiet;
  // Any later fatal libjpeg error resumes here with a nonzero value. The jump point is set before
  // the first call that can fail.
  if (setjmp(st->err.jump)) return false;
  jpeg_create_decompress(&st->cinfo);
  st->created = true;
  jpeg_mem_src(&st->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&st->cinfo, TRUE);
  if (!SizeOk(st->cinfo.image_width, st->cinfo.image_height)) {
    std::snprintf(st->err.message, sizeof st->err.message, "picture too large");
    return false;
  }
  // Asks the library for three bytes per pixel whatever the file's own colour space is, which is
  // what the row buffer of width * 3 and the pixel loop count on.
  st->cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&st->cinfo);
  Picture* p = st->out;
  p->width = static_cast<int>(st->cinfo.output_width);
  p->height = static_cast<int>(st->cinfo.output_height);
  // Mid-grey is laid down first, so whatever the scanline loop does not overwrite stays grey.
  p->frames.assign(
      1, std::vector<uint32_t>(static_cast<size_t>(p->width) * p->height, Pixel(128, 128, 128)));
  st->row.resize(static_cast<size_t>(p->width) * 3);
  while (st->cinfo.output_scanline < st->cinfo.output_height) {
    JSAMPROW rows[1] = {st->row.data()};
    // Read before the call, since jpeg_read_scanlines advances output_scanline and the row would
    // otherwise land one line too low.
    JDIMENSION y = st->cinfo.output_scanline;
    if (jpeg_read_scanlines(&st->cinfo, rows, 1) != 1) break;
    uint32_t* dst = p->frames[0].data() + static_cast<size_t>(y) * p->width;
    for (int x = 0; x < p->width; ++x) {
      dst[x] = Pixel(st->row[x * 3], st->row[x * 3 + 1], st->row[x * 3 + 2]);
    }
  }
  jpeg_finish_decompress(&st->cinfo);
  return true;
}

// How far a JPEG viewer looks for the start of the picture: a viewer handed a whole resource
// (a one-byte header length, its MIME text, then the JPEG) finds the picture behind it.
constexpr size_t kJpegLeadLimit = 256;

bool DecodeJpeg(const uint8_t* data, size_t size, Picture* out, std::string* why) {
  // Only data that does not open with FF D8 is searched. The search wants a third byte FF as well,
  // which makes a chance match in the leading bytes less likely. With no match the data goes to
  // libjpeg unchanged, and libjpeg reports the error.
  if (data && size >= 3 && !(data[0] == 0xFF && data[1] == 0xD8)) {
    for (size_t i = 1; i + 3 <= size && i < kJpegLeadLimit; ++i) {
      if (data[i] == 0xFF && data[i + 1] == 0xD8 && data[i + 2] == 0xFF) {
        data += i;
        size -= i;
        break;
      }
    }
  }
  JpegState st;
  // Zeroed, together with the empty message below, so that JpegRun starts from a known state; an
  // empty message afterwards means that no reason was recorded.
  std::memset(&st.cinfo, 0, sizeof st.cinfo);
  st.err.message[0] = 0;
  st.out = out;
  bool ok = JpegRun(&st, data, size);
  if (st.created) jpeg_destroy_decompress(&st.cinfo);
  if (!ok) {
    // An error can come after the grey frame was allocated, so a failed decode drops it.
    out->frames.clear();
    return Fail(why, st.err.message[0] ? st.err.message : "bad JPEG data");
  }
  out->delays.assign(1, 0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// PNG, with the same care around libpng's jump.

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Never exceeds size: PngRead advances it only after checking what is left.
  size_t pos = 0;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  Picture* out = nullptr;
  char message[128] = {0};
};

void PngRead(png_structp png, png_bytep dst, png_size_t n) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  // Comparing with the remaining count avoids the overflow that pos + n could have. png_error does
  // not return, so the copy below runs only when all n bytes are there.
  if (n > st->size - st->pos) png_error(png, "PNG data ends early");
  std::memcpy(dst, st->data + st->pos, n);
  st->pos += n;
}

// libpng requires that its error handler not return. The text is copied into PngState, which
// DecodePng owns, and so it outlives the jump to PngRun.
void PngError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool PngRun(PngState* st) {
  // Every png_error below, including those raised by this function itself, comes back here and
  // ends as false. The buffers sit in PngState, so the jump skips no destructor.
  if (setjmp(png_jmpbuf(st->png))) return false;
  png_set_read_fn(st->png, st, PngRead);
  png_read_info(st->png, st->info);
  png_uint_32 w = png_get_image_width(st->png, st->info);
  png_uint_32 h = png_get_image_height(st->png, st->info);
  if (!SizeOk(w, h)) png_error(st->png, "picture too large");
  // Type and depth are taken before the transformations, because png_read_update_info rewrites
  // them to describe the converted output.
  int type = png_get_color_type(st->png, st->info);
  int depth = png_get_bit_depth(st->png, st->info);
  Picture* p = st->out;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    int n = 0;
    png_colorp pal = nullptr;
    if (png_get_PLTE(st->png, st->info, &pal, &n)) p->colors = static_cast<uint16_t>(n);
  } else if (depth <= 8 && !(type & PNG_COLOR_MASK_COLOR)) {
    // Greyscale of up to 8 bits counts its possible levels, for example 16 at depth 4. RGB and
    // 16-bit grey leave colors at 0.
    p->colors = static_cast<uint16_t>(1u << depth);
  }
  // Together these settings bring every PNG kind to 8-bit RGBA: palettes, low depths and tRNS
  // transparency are expanded, 16-bit samples cut to 8, grey tripled, and an opaque alpha byte
  // added where none exists. They must precede png_read_update_info, which applies them to the row
  // size.
  png_set_expand(st->png);
  png_set_strip_16(st->png);
  png_set_gray_to_rgb(st->png);
  png_set_add_alpha(st->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(st->png);
  png_read_update_info(st->png, st->info);
  // The buffer below has exactly w * 4 bytes per row; a longer row would make png_read_image write
  // past it.
  if (png_get_rowbytes(st->png, st->info) != static_cast<size_t>(w) * 4) {
    png_error(st->png, "unexpected PNG row layout");
  }
  st->pixels.resize(static_cast<size_t>(w) * h * 4);
  // libpng wants one pointer per row. They all point into the single pixels block, which must not
  // be resized until the image is read.
  st->rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    st->rows[y] = st->pixels.data() + static_cast<size_t>(y) * w * 4;
  png_read_image(st->png, st->rows.data());
  png_read_end(st->png, nullptr);
  p->width = static_cast<int>(w);
  p->height = static_cast<int>(h);
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, Picture* out, std::string* why) {
  PngState st;
  st.data = data;
  st.size = size;
  st.out = out;
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, PngError, PngWarning);
  if (!st.png) return Fail(why, "out of memory");
  st.info = png_create_info_struct(st.png);
  bool ok = st.info && PngRun(&st);
  // Runs on success and failure alike. The pixels belong to PngState, not to libpng, so they are
  // still usable below.
  png_destroy_read_struct(&st.png, st.info ? &st.info : nullptr, nullptr);
  if (!ok) return Fail(why, st.message[0] ? st.message : "bad PNG data");
  std::vector<uint32_t> px(static_cast<size_t>(out->width) * out->height);
  for (size_t i = 0; i < px.size(); ++i) {
    const uint8_t* s = st.pixels.data() + i * 4;
    px[i] = Pixel(s[0], s[1], s[2], s[3]);
    if (s[3] != 255) out->alpha = true;
  }
  out->frames.assign(1, std::move(px));
  out->delays.assign(1, 0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// GIF: every frame composed onto the logical screen as the disposal methods say.

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* dst, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (n <= 0) return 0;
  // Hands over what is left when less than n remains; giflib takes the short count as a read
  // error, which ends the decode.
  size_t take = std::min(static_cast<size_t>(n), src->size - src->pos);
  std::memcpy(dst, src->data + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

bool DecodeGif(const uint8_t* data, size_t size, Picture* out, std::string* why) {
  GifSource src{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &err);
  if (!gif) return Fail(why, "bad GIF header");
  // Closes the GIF on every return path below. It is declared after src, so the source still
  // exists when the file is closed.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  if (!SizeOk(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight))) {
    return Fail(why, "bad GIF screen size");
  }
  const int w = gif->SWidth, h = gif->SHeight;
  out->width = w;
  out->height = h;
  if (gif->SColorMap) out->colors = static_cast<uint16_t>(gif->SColorMap->ColorCount);
  // The canvas lives across frames: each image is drawn over what the previous disposal left.
  std::vector<uint32_t> canvas(static_cast<size_t>(w) * h, 0);  // transparent
  GraphicsControlBlock gcb{};
  // A zeroed block would name colour index 0 as transparent, so the field needs the explicit
  // "none" value here and at each reset.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Fail(why, "GIF data ends early");
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Fail(why, "bad GIF extension");
      // ext[0] is the length of the sub-block and its data starts at ext + 1; a graphics control
      // block needs four bytes of it.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      }
      // Reads the remaining sub-blocks until giflib returns null, so that the next
      // DGifGetRecordType starts at a record boundary.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Fail(why, "bad GIF extension");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return Fail(why, "bad GIF record");
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(why, "bad GIF frame header");
    // Checked before the frame is read. Besides the frame count, the sum of all canvases is held
    // to 4 * kMaxPixels = 16777216 pixels: a 2048 x 2048 screen gets 4 frames, a 640 x 480 one
    // gets 54.
    if (out->frames.size() >= kMaxFrames ||
        (out->frames.size() + 1) * static_cast<uint64_t>(w) * h > 4ull * kMaxPixels) {
      return Fail(why, "too many GIF frames");
    }
    const GifImageDesc d = gif->Image;
    if (!SizeOk(static_cast<uint32_t>(d.Width), static_cast<uint32_t>(d.Height))) {
      return Fail(why, "bad GIF frame size");
    }
    std::vector<GifPixelType> raster(static_cast<size_t>(d.Width) * d.Height);
    if (d.Interlace) {
      // Interlaced lines arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9, and each line is stored straight at its final row.
      static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
          if (DGifGetLine(gif, raster.data() + static_cast<size_t>(y) * d.Width, d.Width) ==
              GIF_ERROR) {
            return Fail(why, "GIF data ends early");
          }
        }
      }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, raster.data() + static_cast<size_t>(y) * d.Width, d.Width) ==
            GIF_ERROR) {
          return Fail(why, "GIF data ends early");
        }
      }
    }
    // A frame's own colour map takes precedence over the screen's.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return Fail(why, "GIF frame without colours");
    if (!out->colors) out->colors = static_cast<uint16_t>(map->ColorCount);
    std::vector<uint32_t> before;
    // The copy must be made before drawing, as it is what the canvas returns to once this frame
    // has been stored.
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) before = canvas;
    for (int y = 0; y < d.Height; ++y) {
      int cy = d.Top + y;
      // A frame may reach beyond the logical screen; the parts outside are dropped here and in the
      // column check below.
      if (cy < 0 || cy >= h) continue;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        if (cx < 0 || cx >= w) continue;
        int idx = raster[static_cast<size_t>(y) * d.Width + x];
        // A skipped pixel keeps what the canvas already shows. An index beyond the map is treated
        // the same way, which also keeps the lookup below in bounds.
        if (idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[idx];
        canvas[static_cast<size_t>(cy) * w + cx] = Pixel(c.Red, c.Green, c.Blue);
      }
    }
    // Stores a copy of the whole canvas, so every frame has the full screen size even if its image
    // covers only a part. Disposal comes afterwards and affects only the next frame.
    out->frames.push_back(canvas);
    out->delays.push_back(static_cast<uint16_t>(gcb.DelayTime < 0 ? 0 : gcb.DelayTime));
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      // Clears just the frame's rectangle, cut to the screen, to transparent: on a screen 10 wide,
      // a frame at Left 8 with width 5 clears columns 8 and 9.
      for (int y = std::max(0, d.Top); y < std::min(h, d.Top + d.Height); ++y) {
        for (int x = std::max(0, d.Left); x < std::min(w, d.Left + d.Width); ++x) {
          canvas[static_cast<size_t>(y) * w + x] = 0;
        }
      }
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = std::move(before);
    }
    // A control block applies to one image only, so delay, disposal and transparency must not
    // carry over to the next.
    gcb = GraphicsControlBlock{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  }
  if (out->frames.empty()) return Fail(why, "GIF without a picture");
  for (const auto& f : out->frames) {
    for (uint32_t px : f) {
      if ((px & 0xFF) != 0xFF) {
        out->alpha = true;
        break;
      }
    }
    if (out->alpha) break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// BMP: uncompressed 1, 4, 8, 16, 24 and 32-bit pictures (with bit-field masks for 16 and 32).

uint32_t Le32(const uint8_t* p) {
  // The top byte is widened first, because a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Scales the bits of v under mask to 0..255.
uint32_t MaskChannel(uint32_t v, uint32_t mask) {
  // Without this return the search for the lowest set bit would never end. For mask 0x7C00 and v
  // 0x4000 the shift is 10, m is 31 and x is 16, giving (16 * 255 + 15) / 31 = 132; adding m / 2
  // rounds to nearest. The product is 64-bit because a wide mask could overflow 32 bits.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t m = mask >> shift;
  uint32_t x = (v & mask) >> shift;
  return static_cast<uint32_t>((static_cast<uint64_t>(x) * 255 + m / 2) / m);
}

bool DecodeBmp(const uint8_t* data, size_t size, Picture* out, std::string* why) {
  // 26 bytes are the 14-byte file header plus the smallest info header of 12, so the fixed reads
  // of that variant need no further check.
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return Fail(why, "bad BMP header");
  uint32_t pixOff = Le32(data + 10);
  uint32_t hdr = Le32(data + 14);
  int64_t w = 0, h = 0;
  uint16_t bpp = 0;
  uint32_t comp = 0, nColors = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t palOff = 14 + hdr;
  int palEntry = 4;
  if (hdr == 12) {
    w = Le16(data + 18);
    h = static_cast<int16_t>(Le16(data + 20));
    bpp = Le16(data + 24);
    palEntry = 3;
  } else if (hdr >= 40 && size >= 14 + 40) {
    // Compared without adding to hdr: 14 + hdr wraps around in a 32-bit size_t.
    if (hdr > size - 14) return Fail(why, "BMP header past the data");
    w = static_cast<int32_t>(Le32(data + 18));
    h = static_cast<int32_t>(Le32(data + 22));
    bpp = Le16(data + 28);
    comp = Le32(data + 30);
    nColors = Le32(data + 46);
    if (comp == 3) {
      size_t m = hdr >= 52 ? 14 + 40 : 14 + hdr;  // masks inside a V4/V5 header, else after it
      if (m + 12 > size) return Fail(why, "BMP masks past the data");
      masks[0] = Le32(data + m);
      masks[1] = Le32(data + m + 4);
      masks[2] = Le32(data + m + 8);
      // The fourth mask lies at offsets 66 to 69, inside a header of 56 bytes or more, which the
      // check against size has already shown to be present.
      if (hdr >= 56) masks[3] = Le32(data + m + 12);
      if (hdr < 52) palOff += 12;
    }
  } else {
    return Fail(why, "unknown BMP header");
  }
  // A positive height means that the last picture row is stored first. The sign must be noted
  // before it is removed; in 64 bits even the lowest 32-bit height can be negated.
  bool bottomUp = h > 0;
  if (h < 0) h = -h;
  // A negative width becomes 0 and is refused by SizeOk.
  if (!SizeOk(static_cast<uint64_t>(w < 0 ? 0 : w), static_cast<uint64_t>(h))) {
    return Fail(why, "bad BMP size");
  }
  if (comp != 0 && !(comp == 3 && (bpp == 16 || bpp == 32))) {
    return Fail(why, "compressed BMP not supported");
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Fail(why, "bad BMP depth");
  }
  std::vector<uint32_t> palette;
  if (bpp <= 8) {
    // A count of 0 means the full palette for the depth, for example 16 entries at 4 bits.
    uint32_t n = nColors ? nColors : (1u << bpp);
    if (n > (1u << bpp)) return Fail(why, "bad BMP palette size");
    if (palOff + static_cast<size_t>(n) * palEntry > size)
      return Fail(why, "BMP palette past the data");
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = data + palOff + static_cast<size_t>(i) * palEntry;
      palette.push_back(Pixel(e[2], e[1], e[0]));
    }
    out->colors = static_cast<uint16_t>(n);
  }
  // Uncompressed 16-bit pixels carry no masks in the file; these give five bits to each of red,
  // green and blue.
  if (comp == 0 && bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes, of which 9 hold pixels.
  const uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  // Covers every row at once, so the loops below read pixels without further bounds checks.
  // Subtracting from size, after pixOff is known not to exceed it, avoids a wrapping sum.
  if (pixOff > size || stride * static_cast<uint64_t>(h) > size - pixOff) {
    return Fail(why, "BMP pixels past the data");
  }
  std::vector<uint32_t> px(static_cast<size_t>(w * h));
  bool alpha = false;
  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* src = data + pixOff + row * stride;
    int64_t y = bottomUp ? h - 1 - row : row;
    uint32_t* dst = px.data() + y * w;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t c = 0;
      if (bpp <= 8) {
        uint32_t bit = static_cast<uint32_t>(x) * bpp;
        // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 2 starts at bit 8
        // and takes the upper half of byte 1 (shift 4), and x = 3 takes the lower half (shift 0).
        uint32_t idx = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A file may state fewer colours than its depth allows; indexes beyond them turn black.
        c = idx < palette.size() ? palette[idx] : Pixel(0, 0, 0);
      } else if (bpp == 24) {
        const uint8_t* s = src + x * 3;
        c = Pixel(s[2], s[1], s[0]);
      } else if (bpp == 16) {
        uint32_t v = Le16(src + x * 2);
        c = Pixel(MaskChannel(v, masks[0]), MaskChannel(v, masks[1]), MaskChannel(v, masks[2]));
      } else {
        const uint8_t* s = src + x * 4;
        if (comp == 3) {
          uint32_t v = Le32(s);
          uint32_t a = masks[3] ? MaskChannel(v, masks[3]) : 255;
          c = Pixel(MaskChannel(v, masks[0]), MaskChannel(v, masks[1]), MaskChannel(v, masks[2]),
                    a);
          if (a != 255) alpha = true;
        } else {
          // Without masks the fourth byte is ignored and the pixel is opaque.
          c = Pixel(s[2], s[1], s[0]);
        }
      }
      dst[x] = c;
    }
  }
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->alpha = alpha;
  out->frames.assign(1, std::move(px));
  out->delays.assign(1, 0);
  return true;
}

}  // namespace

// Each length test comes before the bytes are read, so short input falls through to kUnknown.
Format Sniff(const uint8_t* data, size_t size) {
  if (!data) return Format::kUnknown;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::kJpeg;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return Format::kPng;
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
    return Format::kGif;
  }
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return Format::kBmp;
  return Format::kUnknown;
}

Format FormatOfMime(std::string_view mime) {
  // Copied because strcasecmp needs a terminating zero, which a string_view does not promise. The
  // rest is compared whole, so "image/png; x=1" is kUnknown, as is a bare "image/".
  std::string m(mime);
  if (m.size() > 6 && strncasecmp(m.c_str(), "image/", 6) == 0) m = m.substr(6);
  const char* s = m.c_str();
  if (!strcasecmp(s, "jpeg") || !strcasecmp(s, "jpg")) return Format::kJpeg;
  if (!strcasecmp(s, "png")) return Format::kPng;
  if (!strcasecmp(s, "gif")) return Format::kGif;
  if (!strcasecmp(s, "bmp")) return Format::kBmp;
  return Format::kUnknown;
}

const char* MimeOf(Format f) {
  switch (f) {
    case Format::kJpeg:
      return "image/jpeg";
    case Format::kPng:
      return "image/png";
    case Format::kGif:
      return "image/gif";
    case Format::kBmp:
      return "image/bmp";
    default:
      return "";
  }
}

bool Decode(Format f, const uint8_t* data, size_t size, Picture* out, std::string* why) {
  *out = Picture{};
  if (!data || !size) return Fail(why, "no data");
  // Only kUnknown is sniffed; a named format is taken as given. A JPEG behind a resource header
  // therefore needs kJpeg from the caller, since Sniff looks only at the first bytes.
  if (f == Format::kUnknown) f = Sniff(data, size);
  switch (f) {
    case Format::kJpeg:
      return DecodeJpeg(data, size, out, why);
    case Format::kPng:
      return DecodePng(data, size, out, why);
    case Format::kGif:
      return DecodeGif(data, size, out, why);
    case Format::kBmp:
      return DecodeBmp(data, size, out, why);
    default:
      return Fail(why, "unknown image format");
  }
}

}  // namespace pelk::image
