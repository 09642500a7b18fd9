// The rows the kit's bidi range table keeps whatever current Unicode data says (the generator
// applies them on top of ICU's directions; the comparison with fribidi expects them to differ).
// Types are the kit's numbers: 0 L, 1 LRE, 2 LRO, 3 R, 4 AL, 5 RLE, 6 RLO, 7 PDF, 8 EN, 9 ES,
// 10 ET, 11 AN, 12 CS, 13 NSM, 14 BN, 15 B, 16 S, 17 WS, 18 ON.
#pragma once

struct BidiTellingRow {
  unsigned first, last;
  int type;
};

inline constexpr BidiTellingRow kBidiTellingRows[] = {
    {0x0000, 0x0008, 14}, {0x0009, 0x0009, 16}, {0x000A, 0x000A, 15}, {0x0020, 0x0020, 17},
    {0x0023, 0x0025, 10}, {0x002B, 0x002B, 10}, {0x002D, 0x002D, 10}, {0x002F, 0x002F, 9},
    {0x0030, 0x0039, 8},  {0x0041, 0x005A, 0},  {0x00A0, 0x00A0, 12}, {0x0591, 0x05BD, 13},
    {0x05D0, 0x060B, 3},  {0x061B, 0x064A, 4},  {0x0660, 0x0669, 11}, {0x200E, 0x200E, 0},
    {0x200F, 0x200F, 3},  {0x202A, 0x202A, 1},  {0x202B, 0x202B, 5},  {0x202C, 0x202C, 7},
    {0x202D, 0x202D, 2},  {0x202E, 0x202E, 6},  {0xFB50, 0xFD3D, 4},  {0xFFFC, 0xFFFF, 18},
};
