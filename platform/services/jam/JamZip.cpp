// Zip writing and reading over zlib's raw deflate, field by field in little-endian order.
#include "JamZip.h"

#include <zlib.h>

#include <cstring>

namespace pelk::jam {
namespace {

// Builds a zip archive in memory and takes one named entry back out, keeping nothing between
// calls. ZipWrite appends a local header and raw deflate data for each entry while collecting a
// matching central directory, which goes after the data and before the end record. ZipRead finds
// the end record from the back, walks the directory to the name, jumps to the local header and
// checks the unpacked bytes against the recorded size and CRC-32.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr size_t kMaxEntryBytes = 16u << 20;

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
uint32_t Get16(const std::string& s, size_t at) {
  // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended where char is
  // signed.
  return static_cast<uint8_t>(s[at]) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | (Get16(s, at + 2) << 16); }

std::string Deflate(const std::string& in) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate, without its own header and checksum, because
  // the zip headers already carry the sizes and CRC; Inflate has to use the same -15.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // deflateBound gives the worst-case size, so a single Z_FINISH call has room for the whole
  // stream and the resize below only trims.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::optional<std::string> Inflate(const std::string& in, size_t size) {
  // The size comes from the archive, so it is capped before the buffer is allocated.
  if (size > kMaxEntryBytes) return std::nullopt;
  std::string out(size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  size_t got = z.total_out;
  inflateEnd(&z);
  // The buffer is exactly the recorded size: a longer stream cannot reach Z_STREAM_END, and a
  // shorter one leaves got below size.
  if (r != Z_STREAM_END || got != size) return std::nullopt;
  return out;
}

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

std::string ZipWrite(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  std::string central;
  for (const auto& [name, content] : entries) {
    std::string packed = Deflate(content);
    uint32_t crc = Crc(content);
    // Taken before the local header is written, since the directory must point at the header's
    // first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, kLocalSig);
    Put16(out, 20);  // version needed
    Put16(out, 0);   // flags
    Put16(out, kDeflated);
    Put16(out, 0);     // time
    Put16(out, 0x21);  // date: 1980-01-01
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(packed.size()));
    Put32(out, static_cast<uint32_t>(content.size()));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);
    out += name;
    out += packed;

    Put32(central, kCentralSig);
    Put16(central, 20);  // made by
    Put16(central, 20);  // needed
    Put16(central, 0);
    Put16(central, kDeflated);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(packed.size()));
    Put32(central, static_cast<uint32_t>(content.size()));
    Put16(central, static_cast<uint32_t>(name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += name;
  }
  uint32_t centralAt = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, kEndSig);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

std::optional<std::string> ZipRead(const std::string& zip, const std::string& name) {
  if (zip.size() < 22) return std::nullopt;
  // The end record: the last signature within the comment's reach.
  size_t end = std::string::npos;
  // The end record is 22 bytes plus a comment of at most 65535, so a 70000-byte archive is
  // searched down to offset 4443.
  size_t lowest = zip.size() > 22 + 0xffff ? zip.size() - 22 - 0xffff : 0;
  // The test compares before it decrements, so the first offset tried is size - 22 and offset 0 is
  // still tried when lowest is 0.
  for (size_t at = zip.size() - 22 + 1; at-- > lowest;) {
    if (Get32(zip, at) == kEndSig) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return std::nullopt;
  uint32_t count = Get16(zip, end + 10);
  size_t at = Get32(zip, end + 16);
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || Get32(zip, at) != kCentralSig) return std::nullopt;
    uint32_t method = Get16(zip, at + 10);
    uint32_t crc = Get32(zip, at + 16);
    uint32_t packedSize = Get32(zip, at + 20);
    uint32_t size = Get32(zip, at + 24);
    uint32_t nameLen = Get16(zip, at + 28);
    uint32_t extraLen = Get16(zip, at + 30);
    uint32_t commentLen = Get16(zip, at + 32);
    uint32_t local = Get32(zip, at + 42);
    if (at + 46 + nameLen > zip.size()) return std::nullopt;
    std::string entry = zip.substr(at + 46, nameLen);
    // Moves on before the name test so that continue lands on the next record; the bounds check at
    // the top of the loop covers the skipped extra and comment bytes.
    at += 46 + nameLen + extraLen + commentLen;
    if (entry != name) continue;
    if (static_cast<size_t>(local) + 30 > zip.size() || Get32(zip, local) != kLocalSig) {
      return std::nullopt;
    }
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start is computed from these.
    size_t data = static_cast<size_t>(local) + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    // Subtracting once data is known to lie inside the archive avoids a sum that could overflow.
    if (data > zip.size() || packedSize > zip.size() - data) return std::nullopt;
    std::string packed = zip.substr(data, packedSize);
    std::optional<std::string> content;
    if (method == kStored) {
      if (packedSize != size) return std::nullopt;
      content = packed;
    } else if (method == kDeflated) {
      content = Inflate(packed, size);
    }
    if (!content || Crc(*content) != crc) return std::nullopt;
    return content;
  }
  return std::nullopt;
}

}  // namespace pelk::jam
