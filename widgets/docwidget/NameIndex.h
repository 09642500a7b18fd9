// Hash index over a name list (names each followed by a comma, in index order), built when the
// program is compiled, so that finding a name costs one hash of the name and, as a rule, one
// comparison instead of a walk over the whole list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace html_tables {

// Slots must be a power of two comfortably above Entries.
template <size_t Slots, size_t Entries>
struct NameIndex {
  uint16_t slot[Slots];  // entry index + 1; 0 marks an empty slot
  uint16_t offset[Entries];
  uint8_t length[Entries];
  uint8_t maxLength;
};

constexpr uint32_t NameHashStep(uint32_t h, uint8_t b) { return h * 33u + b; }

template <size_t Slots, size_t Entries>
constexpr NameIndex<Slots, Entries> BuildNameIndex(const char* list) {
  NameIndex<Slots, Entries> t{};
  size_t at = 0;
  for (size_t index = 0; list[at]; ++index) {
    size_t n = 0;
    uint32_t h = 0;
    while (list[at + n] != ',') h = NameHashStep(h, static_cast<uint8_t>(list[at + n++]));
    size_t s = h & (Slots - 1);
    while (t.slot[s]) s = (s + 1) & (Slots - 1);
    t.slot[s] = static_cast<uint16_t>(index + 1);
    t.offset[index] = static_cast<uint16_t>(at);
    t.length[index] = static_cast<uint8_t>(n);
    if (n > t.maxLength) t.maxLength = static_cast<uint8_t>(n);
    at += n + 1;
  }
  return t;
}

// The index of the name in the list, or -1: the same answer as a walk that compares each name
// byte ORed with the fold byte to the list's bytes and needs the whole entry to match.
template <size_t Slots, size_t Entries>
int FindInIndex(const NameIndex<Slots, Entries>& t, const char* list, const char* name,
                uint8_t fold) {
  uint32_t h = 0;
  size_t n = 0;
  for (; name[n]; ++n) {
    if (n >= t.maxLength) return -1;
    h = NameHashStep(h, static_cast<uint8_t>(static_cast<uint8_t>(name[n]) | fold));
  }
  if (n == 0) return -1;
  for (size_t s = h & (Slots - 1);; s = (s + 1) & (Slots - 1)) {
    int e = t.slot[s] - 1;
    if (e < 0) return -1;
    if (t.length[e] != n) continue;
    const char* entry = list + t.offset[e];
    size_t i = 0;
    while (i < n && (static_cast<uint8_t>(name[i]) | fold) == static_cast<uint8_t>(entry[i])) ++i;
    if (i == n) return e;
  }
}

}  // namespace html_tables
