// Start arguments: splitting the argument string, the run lists that queue modules, the options
// that override zep.cfg for one start, and the argument string handed to the user-mode frame.
#include "ZepApp.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsStop(char c, const char* stops) {
  for (const char* s = stops; s && *s; ++s) {
    if (*s == c) return true;
  }
  return false;
}

// The run-list option a token begins with (exactly, lower case) and its run flags, or 0.
char RunListOption(const char* tok, uint8_t* flags) {
  // Only the first three characters count, so names may follow directly, as in "-raFoo". "-re"
  // yields 0 and is left to ApplyOptions.
  if (tok[0] != '-' || tok[1] != 'r') return 0;
  switch (tok[2]) {
    case 'a':
      *flags = 3;
      return 'a';
    case 'c':
      *flags = 8;
      return 'c';
    case 'i':
      *flags = 1;
      return 'i';
    case 'u':
      *flags = 2;
      return 'u';
    case 's':
      *flags = 4;
      return 's';
    default:
      return 0;
  }
}

// The message is cut to 59 characters, which leaves 45 for the token.
void InvalidParam(ZepApp* pMe, const char* tok) {
  char msg[60];
  SNPRINTF(msg, sizeof msg, "Invalid Param %s", tok);
  ZepAppFrame_ShowStatus(pMe, msg);
}

}  // namespace

const char* ZepAppFrame_SkipSpaces(const char* psz) {
  if (!psz) return nullptr;
  while (IsBlank(*psz)) ++psz;
  return psz;
}

// Splits in place: the items point into psz, and only the returned array is allocated, with a NULL
// after the last item. One pass counts and a second one cuts. The result is where the list ended,
// at a stop character or the string's end. It is valid even when the allocation fails, so the
// caller can go on parsing; *pppszItems is then NULL.
char* ZepAppFrame_SplitList(char* psz, char*** pppszItems, char cSep, const char* pszStops,
                            int* pnCount) {
  *pppszItems = nullptr;
  if (pnCount) *pnCount = 0;
  // Count the items.
  int n = 0;
  char* p = psz;
  for (;;) {
    bool content = false;
    while (*p && *p != cSep && !IsStop(*p, pszStops)) {
      if (!IsBlank(*p)) content = true;
      ++p;
    }
    if (content) ++n;
    if (*p != cSep) break;
    ++p;
  }
  char* stop = p;
  auto** items = static_cast<char**>(MALLOC(static_cast<size_t>(n + 1) * sizeof(char*)));
  if (!items) return stop;
  int k = 0;
  p = psz;
  for (;;) {
    char* start = p;
    while (*p && *p != cSep && !IsStop(*p, pszStops)) ++p;
    char* end = p;
    // Read before the terminator is written: without blanks before the separator, last equals end
    // and the separator itself is overwritten.
    char endc = *end;
    while (start < end && IsBlank(*start)) ++start;
    char* last = end;
    while (last > start && IsBlank(last[-1])) --last;
    // Empty and blank items are dropped: "A: :B" gives two items.
    if (last > start && k < n) {
      items[k++] = start;
      *last = 0;
    }
    if (endc != cSep) break;
    p = end + 1;
  }
  items[k] = nullptr;
  *pppszItems = items;
  if (pnCount) *pnCount = k;
  return stop;
}

// Takes over the ppszTests array: the module keeps it in place of an earlier list, or it is freed
// here when no module has that name. The strings stay in the argument string.
void ZepAppFrame_SetModuleTests(ZepApp* pMe, const char* pszName, char** ppszTests) {
  ZepModuleEntry* e = ZepAppFrame_FindModuleByName(pMe, pszName);
  if (!e) {
    FREEIF(ppszTests);
    return;
  }
  FREEIF(e->ppszTests);
  e->ppszTests = ppszTests;
}

// Handles one run-list token with the names behind it and returns where parsing goes on. For "-ru
// A:B -la" it queues A and B with flag 2 and returns the position of "-la".
char* ZepAppFrame_ParseRunList(ZepApp* pMe, char* pszToken) {
  uint8_t flags = 0;
  char opt = RunListOption(pszToken, &flags);
  char* list = pszToken + 3;
  char* first = const_cast<char*>(ZepAppFrame_SkipSpaces(list));
  if (!*first || *first == '-') {
    // Without names the queue call gets a NULL list and count 0; "-rs" alone queues nothing.
    if (opt != 's') ZepAppFrame_QueueModules(pMe, nullptr, 0, flags);
    return first;
  }
  char** items = nullptr;
  int n = 0;
  // A '-' ends the list even inside a name, since it is taken as the start of the next option.
  char* after = ZepAppFrame_SplitList(list, &items, ':', "-", &n);
  if (!items) return after;
  if (opt != 's') {
    ZepAppFrame_QueueModules(pMe, items, n, flags);
  } else {
    for (int i = 0; i < n; ++i) {
      char* name = items[i];
      if (STRCHR(name, ',')) {
        char** parts = nullptr;
        int np = 0;
        ZepAppFrame_SplitList(name, &parts, ',', "", &np);
        if (parts && np > 0) {
          // Taken before the move overwrites parts[0]. Moving np pointers brings the closing NULL
          // along: "M,t1,t2" has np 3 and leaves t1, t2, NULL. "M," leaves an empty list, not a
          // NULL one.
          name = parts[0];
          // The names after the module's become its selected-test list.
          MEMMOVE(parts, parts + 1, static_cast<size_t>(np) * sizeof(char*));
          ZepAppFrame_SetModuleTests(pMe, name, parts);
        } else {
          FREEIF(parts);
        }
      }
      ZepAppFrame_QueueModules(pMe, &name, 1, flags);
    }
  }
  // Frees only the pointer array; the names live in the argument string.
  FREE(items);
  return after;
}

// Cuts pszArgs into tokens in place, so argv is valid only as long as that string. *pppszArgv must
// be NULL or an earlier result, which is freed. Run lists are queued during the parse, so the
// module table has to exist by then. A run-list token swallows its names: "-la -ru A:B" gives two
// entries.
int ZepAppFrame_ParseArgs(ZepApp* pMe, char* pszArgs, int32_t* pnArgc, char*** pppszArgv) {
  FREEIF(*pppszArgv);
  *pnArgc = 0;
  if (!pszArgs) return 0;
  int words = 0;
  for (const char* p = pszArgs; *p;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    ++words;
    while (*p && !IsBlank(*p)) ++p;
  }
  auto** argv = static_cast<char**>(MALLOC(static_cast<size_t>(words + 1) * sizeof(char*)));
  if (!argv) return 0;
  int n = 0;
  char* p = pszArgs;
  // A run list can end inside a word: "-ra-la" counts as one word, but ParseRunList returns at
  // "-la". The check against words keeps argv within its allocation.
  while (*p && n < words) {
    while (IsBlank(*p)) *p++ = 0;
    if (!*p) break;
    argv[n++] = p;
    uint8_t flags = 0;
    if (RunListOption(p, &flags)) {
      p = ZepAppFrame_ParseRunList(pMe, p);
    } else {
      while (*p && !IsBlank(*p)) ++p;
    }
  }
  argv[n] = nullptr;
  *pppszArgv = argv;
  *pnArgc = n;
  return n;
}

void ZepAppFrame_ClearArgCopy(ZepApp* pMe) { FREEIF(pMe->pszArgsCopy); }

// Overrides pMe->opts in memory only, from the tokens ParseArgs left. The first option letter may
// have either case.
void ZepAppFrame_ApplyOptions(ZepApp* pMe) {
  for (int32_t i = 0; i < pMe->nArgc && pMe->ppszArgv; ++i) {
    const char* tok = pMe->ppszArgv[i];
    // The first token that is not an option ends the scan. Names after a run list do not, because
    // ParseArgs gives them no entry of their own.
    if (tok[0] != '-') break;
    // For a lone "-", tok[2] would lie behind the terminator.
    char second = tok[1] ? tok[2] : 0;
    switch (Lower(tok[1])) {
      case 'a':
        if (second == 'l') pMe->bContinuation = 1;
        break;
      case 'd':
        if (second == 'k') pMe->opts.nMode = 1;
        if (second == 'u') pMe->opts.nMode = 2;
        break;
      case 'l':
        if (second == 'a') {
          pMe->opts.nLogFilter = 0;
        } else if (second == 'f') {
          pMe->opts.nLogFilter = 1;
        } else {
          InvalidParam(pMe, tok);
        }
        break;
      case 'r':
        switch (Lower(second)) {
          case 'a':
            pMe->opts.nRunOption = 0;
            break;
          case 'c':
            // The value 3 exists only in memory; zep.cfg accepts run options 0 to 2.
            pMe->opts.nRunOption = 3;
            break;
          case 'i':
            pMe->opts.nRunOption = 1;
            break;
          case 'u':
            pMe->opts.nRunOption = 2;
            break;
          case 's':
            break;
          case 'e':
            pMe->bResumeStart = 1;
            break;
          default:
            InvalidParam(pMe, tok);
            break;
        }
        break;
      case 's':
        if (kZepNoSessionArgs) {
          InvalidParam(pMe, tok);
          break;
        }
        if (second == 's') pMe->opts.nSessionMode = 4;
        if (second == 'm') pMe->opts.nSessionMode = 5;
        break;
      default:
        InvalidParam(pMe, tok);
        break;
    }
  }
}

// The reverse of ApplyOptions, so the letters and values of both must change together. The run
// option comes last because BuildArgs appends a module name, which has to be read as its list. The
// caller frees the result.
char* ZepAppTest_BuildOptionArgs(ZepApp* pMe) {
  char buf[16];
  buf[0] = 0;
  if (pMe->opts.nConfigured == 1) {
    STRLCAT(buf, "-rc ", sizeof buf);
  } else {
    if (!kZepNoSessionArgs && pMe->opts.nSessionMode == 4) STRLCAT(buf, "-ss ", sizeof buf);
    if (!kZepNoSessionArgs && pMe->opts.nSessionMode == 5) STRLCAT(buf, "-sm ", sizeof buf);
    STRLCAT(buf, pMe->opts.nLogFilter == 1 ? "-lf " : "-la ", sizeof buf);
    if (pMe->opts.nMode == 1) STRLCAT(buf, "-dk ", sizeof buf);
    if (pMe->opts.nMode == 2) STRLCAT(buf, "-du ", sizeof buf);
    STRLCAT(buf,
            pMe->opts.nRunOption == 1   ? "-ri "
            : pMe->opts.nRunOption == 2 ? "-ru "
                                        : "-ra ",
            sizeof buf);
  }
  return STRDUP(buf);
}

// The result is allocated for the caller, or NULL when memory runs out. The added "-al" makes
// ApplyOptions set bContinuation in the frame that parses it.
char* ZepAppTest_BuildArgs(ZepApp* pMe) {
  static const char kContinue[] = " -al";
  if (pMe->pszArgs) {
    // pszArgs itself holds terminators from the parse, so the untouched copy is used. After
    // ClearArgCopy only " -al" remains.
    const char* start = pMe->pszArgsCopy ? pMe->pszArgsCopy : "";
    size_t n = STRLEN(start) + sizeof kContinue;
    auto* s = static_cast<char*>(MALLOC(n));
    if (!s) return nullptr;
    STRLCPY(s, start, n);
    STRLCAT(s, kContinue, n);
    return s;
  }
  char* opts = ZepAppTest_BuildOptionArgs(pMe);
  if (!opts) return nullptr;
  // With an empty name the run option stands alone, as in "-la -ra  -al", and is parsed as a list
  // without names.
  const char* name = !pMe->bRunAll && pMe->pCurModule ? pMe->pCurModule->szName : "";
  // sizeof kContinue already includes the terminator.
  size_t n = STRLEN(opts) + STRLEN(name) + sizeof kContinue;
  auto* s = static_cast<char*>(MALLOC(n));
  if (s) {
    STRLCPY(s, opts, n);
    STRLCAT(s, name, n);
    STRLCAT(s, kContinue, n);
  }
  FREE(opts);
  return s;
}
