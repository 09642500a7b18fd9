// The form operations of the document store: saving and restoring the state of every control,
// resetting a form, submitting it, and the callback through which controls ask for these.
#pragma once

#include "dox.h"

// Builds the form-state string: the full length it needs; written only when the buffer holds
// all of it and nothing failed.
int Dox_SaveForms(DoxDoc* doc, char* buf, int size);
// Applies a form-state string to the controls, then scrolls to its saved position.
int Dox_RestoreForms(DoxDoc* doc, const char* state);
void Dox_ResetForm(DoxDoc* doc, int pos);
// Submits the form around pos; pos is the submitting element (a button or an "x-submit:" link).
void Dox_SubmitForm(DoxDoc* doc, int pos);
// Kind 1 submits the control's form, 2 resets it, 3 asks for a new layout.
void Dox_ControlNotify(void* pDoc, IWidget* control, int kind);
