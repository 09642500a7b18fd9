// Form controls: the platform widget of each control element of a document and the store's
// form-control table that finds and creates them.
#pragma once

#include "dox.h"

struct FormControl;

// Makes the control of the element at pos: 1 when the element gets no control.
int FormControl_New(FormControl** out, DoxDoc* doc, int pos);
void FormControl_Free(FormControl* fc);
IWidget* FormControl_Widget(const FormControl* fc);
// Sets the text of a static text or button content (through its text model, else its value
// model); an owned text is freed here.
int FormControl_SetText(IWidget* w, KivWChar* text, boolean owned);

// The store's table: installed as its control operations (the document widget installs it after
// Dox_Init; a bare store has no controls); freed with the store.
int FormTable_Init(DoxDoc* doc);
void FormTable_Free(DoxDoc* doc);
