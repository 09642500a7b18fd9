// Encoding and decoding of the wire's messages, written once over the fields of every kind.
#include "Wire.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace pelk::wire {

namespace {

void Put(std::vector<std::string>& out, const std::string& v) { out.push_back(v); }
// A flag is written as 1 or 0, the two spellings its Get accepts.
void Put(std::vector<std::string>& out, bool v) { out.emplace_back(v ? "1" : "0"); }
void Put(std::vector<std::string>& out, int64_t v) { out.push_back(std::to_string(v)); }
void Put(std::vector<std::string>& out, uint64_t v) { out.push_back(std::to_string(v)); }

bool Get(const std::string& f, std::string* v) {
  *v = f;
  return true;
}
bool Get(const std::string& f, bool* v) {
  if (f != "0" && f != "1") return false;
  *v = f == "1";
  return true;
}
// Whole decimal numbers only, within the field's type.
bool Get(const std::string& f, uint64_t* v) {
  // The digit check comes first because strtoull would skip leading spaces and accept a sign,
  // turning "-1" into a huge value. Twenty digits are enough for the largest uint64_t.
  if (f.empty() || f.size() > 20 || f.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // refuse a good number. 18446744073709551616 has 20 digits, passes the length check and is
  // caught here.
  errno = 0;
  unsigned long long n = std::strtoull(f.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *v = n;
  return true;
}
bool Get(const std::string& f, int64_t* v) {
  const bool negative = !f.empty() && f[0] == '-';
  uint64_t magnitude = 0;
  if (!Get(negative ? f.substr(1) : f, &magnitude)) return false;
  // The negative side reaches one further: "-9223372036854775808" is taken, the same digits
  // without the sign are not. Negating while still unsigned avoids signed overflow at that limit.
  if (magnitude > (negative ? 9223372036854775808ull : 9223372036854775807ull)) return false;
  *v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

template <class T>
std::vector<std::string> FieldsOf(const T& m) {
  std::vector<std::string> out{T::kTag};
  // Fields() only reads here; it is not const so that decoding can write through it.
  std::apply([&](const auto&... f) { (Put(out, f), ...); }, const_cast<T&>(m).Fields());
  return out;
}

template <class T>
bool Read(const std::vector<std::string>& f, Message* out) {
  T m;
  auto fields = m.Fields();
  // The extra one is the tag in f[0]. This check keeps the indexing below within f.
  if (f.size() != std::tuple_size_v<decltype(fields)> + 1) return false;
  size_t i = 1;
  // The fields are references into m, so each Get fills m directly. The fold runs in declaration
  // order and stops at the first bad field; with no fields it is true, so a bare "DONE" reads.
  bool ok = std::apply([&](auto&... v) { return (Get(f[i++], &v) && ...); }, fields);
  if (ok) *out = std::move(m);
  return ok;
}

// The alternative whose tag the line names reads it.
template <size_t I = 0>
bool ReadAny(const std::vector<std::string>& f, Message* out) {
  if constexpr (I == std::variant_size_v<Message>) {
    return false;
  } else {
    using T = std::variant_alternative_t<I, Message>;
    // f[0] exists even for an empty line, since SplitFields returns at least one field. Once a tag
    // matches, a failed Read is final and no other kind is tried.
    if (f[0] == T::kTag) return Read<T>(f, out);
    return ReadAny<I + 1>(f, out);
  }
}

}  // namespace

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      // The backslash is escaped too, so a backslash followed by t in the text does not come back
      // as a tab.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> f(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      f.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      char n = line[++i];
      // A character other than t, n or r stands for itself, which turns a doubled backslash back
      // into one. A lone backslash ending the line is kept as it is.
      f.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      f.back() += c;
    }
  }
  return f;
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += Escape(fields[i]);
  }
  return line + '\n';
}

std::string Encode(const Message& m) {
  return std::visit([](const auto& v) { return JoinFields(FieldsOf(v)); }, m);
}

bool Decode(const std::string& line, Message* out) { return ReadAny(SplitFields(line), out); }

std::vector<Message> DecodeAll(const std::string& data, int* dropped) {
  std::vector<Message> out;
  int bad = 0;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) {
      // The unfinished tail counts as one dropped line, while data ending in a newline leaves no
      // tail.
      ++bad;
      break;
    }
    Message m;
    if (Decode(data.substr(start, end - start), &m)) {
      out.push_back(std::move(m));
    } else {
      ++bad;
    }
    start = end + 1;
  }
  if (dropped) *dropped = bad;
  return out;
}

}  // namespace pelk::wire
