// Two utilities of the Flash suite that its groups do not call: formatted text appended to a
// growable buffer, and a player-event signal made in one call.
#pragma once

#include <cstdint>

#include "Kiv.h"
#include "KivSignal.h"

// Appends the formatted text to the NUL-terminated text in *ppBuf (NULL: an empty buffer of
// capacity 0), growing the block when the text and its terminator do not fit: to the used
// length, the text and its terminator, and 32 spare bytes. 0, or 2 when the block cannot grow
// (the buffer, its text and the capacity unchanged).
int UTBuf_AppendF(char** ppBuf, uint32_t* pCapacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Makes a signal whose raising runs callback(data): creates the signal factory, asks it for a
// signal, keeps the control (the second out) in *ppOut with its reference and releases the
// factory and the first out. The platform's code of the first failure, with *ppOut NULL.
int UTUtil_CreateSignal(ISignalCtl** ppOut, IShell* shell, PFNSIGNAL callback, void* data);
