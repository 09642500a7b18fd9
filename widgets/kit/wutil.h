// Growable heap buffers and the rewriting of coordinates inside a pointer-event text.
#pragma once

#include <cstdint>

#include "KivTypes.h"

// Makes room for `needed` bytes after `used`: when fewer are free the block grows to
// used + needed + extra bytes. 0, or 2 with buffer and capacity unchanged.
int WUtil_EnsureCapacity(void** ppBuf, uint32_t* pCapacity, uint32_t used, uint32_t needed,
                         uint32_t extra);
// Copies `length` bytes behind the used part (growing as above) and adds them to *pUsed.
int WUtil_Append(void** ppBuf, uint32_t* pCapacity, uint32_t* pUsed, const void* data,
                 uint32_t length, uint32_t extra);
// Reallocates the array to `size` bytes; 0, or 2 with the array unchanged.
int WUtil_ResizeArray(uint32_t size, void** ppArray);

// Pointer-event texts begin "x=XXXXXXXX,y=YYYYYYYY," (22 characters).
char* WUtil_OffsetPointerText(char* text, int length, int dx, int dy);
int WUtil_FormatPointerText(char* text, int length, int32_t x, int32_t y);
uint32_t WUtil_ParseHex(const char* chars, int count);
char* WUtil_FormatHex(char* chars, int count, uint32_t value);
void* WUtil_MoveBytes(void* dest, const void* src, uint32_t count);
