// The HTML tokenizer: a byte machine that turns HTML arriving in pieces into the document byte
// format inside the store's buffer, with implicit closing, entity resolution, charset
// detection and a whitespace-normalising finish pass.
#pragma once

#include <cstdint>

#include "dox.h"

#define DOXTOK_MAX_DEPTH 40

enum DoxTokState : int32_t {
  TOK_TEXT = 1,
  TOK_RAWTEXT = 2,
  TOK_TEXT3 = 3,
  TOK_AMP = 4,
  TOK_ENTITY = 5,
  TOK_NUMERIC = 6,
  TOK_HEX = 7,
  TOK_LT = 8,
  TOK_TAGNAME = 9,
  TOK_INTAG = 10,
  TOK_SLASH = 11,
  TOK_ENDTAG = 12,
  TOK_ATTRNAME = 13,
  TOK_AFTERNAME = 14,
  TOK_AFTERQUOTED = 15,
  TOK_AFTEREQ = 16,
  TOK_UNQUOTED = 17,
  TOK_QUOTED = 18,
  TOK_FULL = 19,
  TOK_COMMENT = 20,
  TOK_COMMENT1 = 21,
  TOK_COMMENT2 = 22,
};

struct DoxTokenizer {
  int32_t state;
  int32_t textMode;
  int32_t savedState;
  int8_t tag;
  uint16_t entity;
  uint8_t quote;
  uint8_t* wp;
  uint8_t* limit;
  uint8_t* tagStart;
  uint8_t* entStart;
  uint8_t* attrStart;
  uint8_t* finishStart;
  int8_t stack[DOXTOK_MAX_DEPTH];
  int32_t depth;
  DoxDoc* doc;
  uint8_t hexMark;    // the x or X of a hexadecimal reference, restored when it stays as text
  uint8_t finishing;  // set while the finish pass feeds its closing 0x00
};

void DoxTok_Begin(DoxTokenizer* tok, DoxDoc* doc);
void DoxTok_Feed(DoxTokenizer* tok, const uint8_t* bytes, int count);
void DoxTok_Finish(DoxTokenizer* tok);
void DoxTok_Rebind(DoxTokenizer* tok, DoxDoc* doc);
void DoxTok_Dispose(DoxTokenizer* tok);
int DoxTok_ParseString(DoxDoc* doc, const char* text, int length);
int DoxTok_FindOpen(const DoxTokenizer* tok, int tag);
