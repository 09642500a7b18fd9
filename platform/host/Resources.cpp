// Parser and cache of resource files and manifests.
#include "Resources.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "Files.h"

namespace pelk {
namespace fs = std::filesystem;

namespace {

// Turns line-based resource text into a ResourceFile and serves parsed files from a cache. Get
// looks at the file's modification time, and only a new or changed file goes on to
// ParseResourceFile, which reads it and hands the text to ParseResourceText. That function takes
// each line apart with NextToken, ParseNumber, ParseQuoted and ParseBytes, which share a position
// moving along the line. One bad line refuses the whole file. Separately, the hide list marks
// strings as hidden and counts how often each was asked for, so that entries never used can be
// reported.
bool ParseNumber(const std::string& tok, uint32_t* out) {
  if (tok.empty()) return false;
  try {
    size_t used = 0;
    // Base 0 lets the prefix decide: "0x10" is 16 and "010" is octal 8. Text that is no number
    // throws, which the catch turns into false.
    unsigned long v = std::stoul(tok, &used, 0);
    // The whole token must be used, so "12ab" fails after two characters. The range check matters
    // where unsigned long is 64 bits wide.
    if (used != tok.size() || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  } catch (...) {
    return false;
  }
}

void AppendUtf8(std::string& out, uint32_t c) {
  out += Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(c)));
}

// The MIME type of a picture by its signature, "" when unknown.
std::string SniffImageMime(const std::vector<uint8_t>& b) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    // Size is tested first so that a picture shorter than the signature is not read past its end.
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts({'G', 'I', 'F', '8'})) return "image/gif";
  if (starts({'B', 'M'})) return "image/bmp";
  return "";
}

}  // namespace

// Builds the block handed out for an image: a byte with the offset of the picture, a zero byte,
// the MIME type, its terminating zero, then the picture. For "image/png" the offset is 9 + 3 = 12.
// A type given in the resource text wins over the signature, and an unknown id gives an empty
// vector.
std::vector<uint8_t> ImageResourceBytes(const ResourceFile& rf, uint32_t id) {
  auto it = rf.images.find(id);
  if (it == rf.images.end()) return {};
  auto t = rf.imageTypes.find(id);
  std::string mime = t != rf.imageTypes.end() ? t->second : SniffImageMime(it->second);
  if (mime.empty()) mime = "application/octet-stream";
  std::vector<uint8_t> out = {static_cast<uint8_t>(mime.size() + 3), 0};
  out.insert(out.end(), mime.begin(), mime.end());
  out.push_back(0);
  out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

namespace {

// Reads a quoted string at pos; answers false on a missing quote.
bool ParseQuoted(const std::string& line, size_t& pos, std::string* out) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  std::string s;
  while (pos < line.size() && line[pos] != '"') {
    char c = line[pos++];
    // A backslash that ends the line is kept as a character, but the string is then refused for
    // want of a closing quote.
    if (c != '\\' || pos >= line.size()) {
      s.push_back(c);
      continue;
    }
    char e = line[pos++];
    switch (e) {
      case 'n':
        s.push_back('\n');
        break;
      case 't':
        s.push_back('\t');
        break;
      case 'r':
        s.push_back('\r');
        break;
      case '0':
        s.push_back('\0');
        break;
      case 'x':
      case 'u': {
        size_t n = e == 'x' ? 2 : 4;
        if (pos + n > line.size()) return false;
        uint32_t v = 0;
        if (!ParseNumber("0x" + line.substr(pos, n), &v)) return false;
        pos += n;
        if (e == 'x') {
          s.push_back(static_cast<char>(v));
        } else {
          AppendUtf8(s, v);
        }
        break;
      }
      default:
        s.push_back(e);
        break;
    }
  }
  if (pos >= line.size()) return false;
  ++pos;
  *out = s;
  return true;
}

// Splits on spaces only and answers "" at the end of the line, which callers take as a missing
// field. A file: source therefore ends at its first space.
std::string NextToken(const std::string& line, size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

// Reads the bytes of a file: or hex: source into *out; answers "" or what is wrong with it. A
// file: source names a file in the resource file's own folder (see ReadFileWithin).
std::string ParseBytes(const std::string& source, const fs::path& baseDir,
                       std::vector<uint8_t>* out) {
  if (source.rfind("file:", 0) == 0) {
    std::string bytes, why;
    if (!ReadFileWithin(baseDir, source.substr(5), kMaxHostFileBytes, &bytes, &why)) {
      return "file: source refused: " + why;
    }
    out->assign(bytes.begin(), bytes.end());
    return "";
  }
  if (source.rfind("hex:", 0) == 0) {
    std::string hex = source.substr(4);
    // Digits are read in pairs, one byte each. A bare "hex:" is valid and gives no bytes.
    if (hex.size() % 2) return "odd number of hex digits";
    for (size_t i = 0; i < hex.size(); i += 2) {
      uint32_t v;
      // Bytes decoded before the bad pair stay in *out; callers give up on the whole file when the
      // answer is not empty.
      if (!ParseNumber("0x" + hex.substr(i, 2), &v)) return "bad hex digits";
      out->push_back(static_cast<uint8_t>(v));
    }
    return "";
  }
  return "expected file:PATH or hex:BYTES";
}

}  // namespace

// Each line is one entry whose first word picks the branch. A string, data or image id given twice
// keeps the last value, while classes, handlers, rights and the other lists grow in file order.
std::optional<ResourceFile> ParseResourceText(const std::string& text, const fs::path& baseDir,
                                              std::string* error) {
  ResourceFile rf;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // getline strips only the line feed, so a file with CRLF endings would otherwise carry a
    // carriage return into its last token.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t pos = 0;
    std::string kind = NextToken(line, pos);
    if (kind.empty() || kind[0] == '#') continue;
    uint32_t a = 0, b = 0, c = 0;
    if (kind == "string") {
      std::string s;
      if (!ParseNumber(NextToken(line, pos), &a) || !ParseQuoted(line, pos, &s)) {
        return fail("expected: string ID \"text\"");
      }
      rf.strings[a] = s;
    } else if (kind == "data" || kind == "image") {
      std::vector<uint8_t> bytes;
      if (!ParseNumber(NextToken(line, pos), &a)) {
        return fail("expected: " + kind + " ID file:PATH or hex:BYTES");
      }
      std::string why = ParseBytes(NextToken(line, pos), baseDir, &bytes);
      if (!why.empty()) return fail(kind + " " + std::to_string(a) + ": " + why);
      if (kind == "image") {
        std::string mime;
        if (ParseQuoted(line, pos, &mime)) {
          // The limit keeps the offset byte in ImageResourceBytes from overflowing: 200 + 3 still
          // fits in 8 bits.
          if (mime.empty() || mime.size() > 200)
            return fail("image " + std::to_string(a) + ": bad MIME type");
          rf.imageTypes[a] = mime;
        }
      }
      (kind == "data" ? rf.data : rf.images)[a] = std::move(bytes);
    } else if (kind == "class" || kind == "applet") {
      if (!ParseNumber(NextToken(line, pos), &a)) return fail("expected: " + kind + " 0xID");
      rf.classes.push_back(a);
      // An applet is entered in both lists, so code that walks classes sees applets too.
      if (kind == "applet") rf.applets.push_back(a);
    } else if (kind == "handler") {
      std::string type;
      if (!ParseNumber(NextToken(line, pos), &a) || !ParseQuoted(line, pos, &type)) {
        return fail("expected: handler 0xCLASS \"type\"");
      }
      rf.handlers.push_back({a, type});
    } else if (kind == "mime") {
      std::string type;
      if (!ParseNumber(NextToken(line, pos), &a) || !ParseQuoted(line, pos, &type) ||
          !ParseNumber(NextToken(line, pos), &b)) {
        return fail("expected: mime 0xBASE \"type\" 0xHANDLER");
      }
      rf.mimes.push_back({a, type, b});
    } else if (kind == "notify") {
      if (!ParseNumber(NextToken(line, pos), &a) || !ParseNumber(NextToken(line, pos), &b) ||
          !ParseNumber(NextToken(line, pos), &c)) {
        return fail("expected: notify 0xOWNER 0xNOTIFIER 0xMASK");
      }
      rf.notifies.push_back({a, b, c});
    } else if (kind == "install") {
      ManifestInstall inst;
      if (!ParseQuoted(line, pos, &inst.path)) {
        return fail("expected: install \"PATH\" file:SOURCE or hex:BYTES");
      }
      std::string why = ParseBytes(NextToken(line, pos), baseDir, &inst.bytes);
      if (!why.empty()) return fail("install \"" + inst.path + "\": " + why);
      rf.installs.push_back(std::move(inst));
    } else if (kind == "rights") {
      ManifestRights r{};
      // A bad class number leaves level empty, so the check below refuses it with the same message
      // as a wrong level.
      std::string level = (ParseNumber(NextToken(line, pos), &a) ? NextToken(line, pos) : "");
      std::string extra = NextToken(line, pos);
      // ownwrite goes only with user: "rights 0x10 user ownwrite" passes and "rights 0x10 system
      // ownwrite" is refused.
      if ((level != "system" && level != "user") || (!extra.empty() && extra != "ownwrite") ||
          (level == "system" && !extra.empty())) {
        return fail("expected: rights 0xCLASS system|user [ownwrite]");
      }
      r.cls = a;
      r.privileged = level == "system";
      r.ownWrite = extra == "ownwrite";
      rf.rights.push_back(r);
    } else if (kind == "folder") {
      std::string f = NextToken(line, pos);
      // The folder has to be a single name, so separators and the two dot entries are refused.
      if (f.empty() || f == "." || f == ".." || f.find('/') != std::string::npos)
        return fail("expected: folder NAME");
      rf.folder = f;
    } else if (kind == "scenario") {
      std::string file;
      // A second scenario line is an error, not an override.
      if (!ParseQuoted(line, pos, &file) || file.empty() || !rf.scenario.empty()) {
        return fail("expected: one scenario \"PATH\"");
      }
      rf.scenario = file;
    } else if (kind == "privilege") {
      std::string p = NextToken(line, pos);
      if (p.empty()) return fail("expected: privilege NAME");
      rf.privileges.push_back(p);
    } else {
      return fail("unknown resource kind '" + kind + "'");
    }
  }
  return rf;
}

std::optional<ResourceFile> ParseResourceFile(const fs::path& path, std::string* error) {
  std::string text;
  if (!ReadHostFile(path, kMaxHostFileBytes, &text, error)) return std::nullopt;
  // The file's own folder becomes the base for file: sources, so they are looked up there and not
  // in the working directory.
  auto rf = ParseResourceText(text, path.parent_path(), error);
  if (!rf && error) *error = path.string() + ": " + *error;
  return rf;
}

// Answers the cached file while its modification time is unchanged and parses it again otherwise.
// A reload writes into the same cache slot, so a pointer obtained earlier for that path must not
// be relied on across a later Get. A file whose time cannot be read gives null without a report.
const ResourceFile* Resources::Get(const fs::path& path) {
  std::error_code ec;
  auto mtime = fs::last_write_time(path, ec);
  if (ec) return nullptr;
  auto key = path.lexically_normal().string();
  auto it = cache_.find(key);
  if (it != cache_.end() && it->second.mtime == mtime) return &it->second.file;
  // A refused file is remembered with its time, so the same bad version is reported once and not
  // parsed on every request.
  auto bad = refused_.find(key);
  if (bad != refused_.end() && bad->second == mtime) return nullptr;
  auto rf = ParseResourceFile(path, &lastError_);
  if (!rf) {
    // The older good copy goes too, so a file that turned bad does not go on being served from the
    // cache.
    if (it != cache_.end()) cache_.erase(it);
    refused_[key] = mtime;
    if (report_) report_("resource file refused: " + lastError_);
    return nullptr;
  }
  refused_.erase(key);
  auto& slot = cache_[key];
  slot.mtime = mtime;
  slot.file = std::move(*rf);
  return &slot.file;
}

// The path is normalised just as in IsHidden; the two spellings must agree or the entry would
// never match.
void Resources::HideString(const fs::path& path, uint32_t id, std::string where) {
  hidden_[path.lexically_normal().string()].push_back(Hidden{id, std::move(where)});
}

namespace {

std::string ManifestKey(std::string name) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 0x7F may have.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "mif:" + name;
}

}  // namespace

// Only the file name counts, whatever its folder or case: "a/B.MIF" is stored as "mif:b.mif".
void Resources::HideManifestString(const std::string& manifest, uint32_t id, std::string where) {
  hidden_[ManifestKey(fs::path(manifest).filename().string())].push_back(
      Hidden{id, std::move(where)});
}

bool Resources::IsHidden(const fs::path& path, uint32_t id) {
  bool hidden = false;
  auto check = [&](const std::string& key) {
    auto it = hidden_.find(key);
    if (it == hidden_.end()) return;
    // The scan goes on after a match so that each entry for this id is counted as asked; stopping
    // early would make a duplicate look unused.
    for (Hidden& h : it->second) {
      if (h.id != id) continue;
      ++h.asked;
      hidden = true;
    }
  };
  check(path.lexically_normal().string());
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A manifest can be hidden by full path or by name alone, so both keys are checked. Other files
  // match by path only.
  if (ext == ".mif") check(ManifestKey(path.filename().string()));
  return hidden;
}

std::vector<std::string> Resources::UnaskedHidden() const {
  std::vector<std::string> out;
  for (const auto& [key, list] : hidden_) {
    // Takes off the prefix added by ManifestKey, so the message shows "b.mif"; path keys are shown
    // whole.
    std::string file = key.rfind("mif:", 0) == 0 ? key.substr(4) : key;
    for (const Hidden& h : list) {
      if (h.asked) continue;
      out.push_back((h.where.empty() ? std::string("scenario") : h.where) +
                    ": [[hide_string]] string " + std::to_string(h.id) + " of '" + file +
                    "' was never loaded");
    }
  }
  return out;
}

}  // namespace pelk
