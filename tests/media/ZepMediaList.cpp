// Discovery of the media files of the build's format and the test list: one block of 36 cases per
// file, the video pair per video file and the special block when those are switched on.
#include "ZepMedia.h"

namespace {

constexpr int kTitleBytes = 256;
constexpr int kNarrowTitle = 128;
constexpr int kPatternBytes = 128;
constexpr int kPatternChars = 64;
constexpr int kMimeChars = 32;
constexpr uint16_t kPatternString = 10007;
constexpr const char* kCommonRes = "zepmediacommon.rzx";

// One test that is repeated for each audio and video file. The row's position sets the order in
// the test list, while nTestId ends up in the low half of dwModule, so the two may differ: id 35
// stands between 17 and 18.
struct BlockRow {
  const char* pszName;
  int nTestId;
  int32_t nType;
  PFNZEPTEST pfn;
};

// Several rows share a function, such as PlayFullCase for ids 4 and 11, and then differ only in
// name and id. A row therefore needs its own id even when it adds no new function.
const BlockRow kBlock[ZEPMEDIA_BLOCK] = {
    {"SetMediaData", 0, 0, SetMediaData},
    {"SetMediaData_NotIdle", 1, 0, SetMediaData_NotIdle},
    {"RegNotify", 2, 0, RegNotify},
    {"RegNotify_NotRdy", 3, 0, RegNotify_NotRdy},
    {"PlayFile_Full", 4, 3, PlayFullCase},
    {"PlayFile_Stop", 5, 3, PlayStopCase},
    {"PlayFile_Repeat", 6, 3, PlayRepeatCase},
    {"PlayFile_Null", 7, 0, PlayNullCase},
    {"PlayFile_Empty", 8, 0, PlayBadDataCase},
    {"PlayFile_Dir", 9, 3, PlayBadDataCase},
    {"PlayFile_NotExist", 10, 3, PlayBadDataCase},
    {"PlayBuf_Full", 11, 3, PlayFullCase},
    {"PlayBuf_Stop", 12, 3, PlayStopCase},
    {"PlayBuf_Repeat", 13, 3, PlayRepeatCase},
    {"PlayBuf_Null", 14, 0, PlayNullCase},
    {"PlayBuf_Empty", 15, 3, PlayBadDataCase},
    {"Play_Idle", 16, 0, Play_Idle},
    {"Pause_Resume", 17, 3, Pause_Resume},
    {"Pause_Resume_Repeat", 35, 3, Pause_Resume_Repeat},
    {"Pause_Resume_NotPlay", 18, 0, Pause_Resume_NotPlay},
    {"Seek", 19, 3, Seek},
    {"Seek_NotPlay", 20, 0, Seek_NotPlay},
    {"GetTotalTime", 21, 3, GetTotalTime},
    {"GetTotalTime_Play", 22, 3, GetTotalTime_Play},
    {"SetVolume", 23, 3, SetVolume},
    {"GetVolume", 24, 3, GetVolume},
    {"MuteCtl", 25, 3, MuteCtl},
    {"Pan", 26, 3, SetPanTempoTuneCase},
    {"Tempo", 27, 3, SetPanTempoTuneCase},
    {"Tune", 28, 3, SetPanTempoTuneCase},
    {"Sync_SetGetParm", 29, 0, Sync_SetGetParm},
    {"PlayStream", 30, 3, PlayStream},
    {"PlayChShare", 31, 3, PlayChShare},
    {"PauseResumeAtStart", 32, 3, PauseResumeAtStartCase},
    {"PauseResumeAtStartChShare", 33, 3, PauseResumeAtStartCase},
    {"Record", 34, 3, Record},
};

struct SpecialRow {
  const char* pszName;
  int nTestId;
  int32_t nType;
  PFNZEPTEST pfn;
  const char* pszFile;  // NULL: file index 0; "" the index of the row before
};

constexpr const char* kPcmWav = "media/special/pcm_16k16b_s_s.wav";
constexpr const char* kVqr = "media/special/testmididls.vqr";
constexpr const char* kMp3 = "fs:/~/media/special/44khz128kbps.mp3";

// Row order matters here. A row with "" takes over the index found for the row above it, so
// PlayStreamRawWMAPRO uses the file of PlayStreamRawWMA, and moving either row alone changes the
// file under test. The ids start at 208, clear of the block's 0 to 35 and the video pair's 128 and
// 129.
const SpecialRow kSpecial[ZEPMEDIA_SPECIAL_COUNT] = {
    {"MediaUtil", 208, 3, MediaUtil, nullptr},
    {"PlayStreamRaw", 209, 3, PlayStreamRaw, kPcmWav},
    {"PlayStreamRawAudioSync", 210, 3, PlayStreamRawAudioSyncCase, kPcmWav},
    {"SetGetNotes", 211, 0, SetGetNotes, kVqr},
    {"PlayHQNotes", 212, 3, PlayNotesCase, kVqr},
    {"PlayHPNotes", 213, 3, PlayNotesCase, kVqr},
    {"PlayStreamRawAAC", 214, 3, PlayStreamRawCodecCase,
     "fs:/~/media/special/48kbps_st_32kHz_aac_adts.aac"},
    {"PlayStreamRawWMA", 215, 3, PlayStreamRawWMA, kPcmWav},
    {"PlayStreamRawWMAPRO", 216, 3, PlayStreamRawWMAPRO, ""},
    {"PlayStreamRawMP3", 217, 3, PlayStreamRawCodecCase, kMp3},
    {"PlayStreamRawMP3AudioSync", 218, 3, PlayStreamRawAudioSyncCase, kMp3},
    {"FSMonitorRecordMedia", 221, 3, FSMonitorRecordMedia, kPcmWav},
    {"PlayVideoCapsOnAudioVideoClip", 219, 6, PlayCapsOnAudioVideoClipCase,
     "media/special/av_h264_128k_aac_plus_16k_32khz_st_.3gp"},
    {"PlayAudioCapsOnAudioVideoClip", 220, 6, PlayCapsOnAudioVideoClipCase, ""},
};

void WriteTitle(ZepMediaObj* pMe) {
  char szRes[40];
  SNPRINTF(szRes, 39, "zep%s.mif", ZepMediaModule_Name());
  auto* wide = static_cast<KivWChar*>(MALLOC(kTitleBytes));
  // The title is only log output, so running out of memory here skips it and the list is still
  // built.
  if (!wide) return;
  ISHELL_LoadResString(pMe->base.pIShell, szRes, 8, wide, kTitleBytes);
  char narrow[kNarrowTitle];
  WSTRTOSTR(wide, narrow, sizeof narrow);
  IZEPLOG_WriteModVersion(pMe->base.pILog, narrow);
  FREE(wide);
}

// Takes the address of the head and leaves it NULL, so the list can be filled again or freed
// again. The next pointer is read before FREE because it lives inside the record.
void FreeList(ZepMediaFile** ppList) {
  while (*ppList) {
    ZepMediaFile* next = (*ppList)->pNext;
    FREE(*ppList);
    *ppList = next;
  }
}

// The text after the last '.', or "".
const char* Extension(const char* pszPath) {
  const char* dot = STRRCHR(pszPath, '.');
  return dot ? dot + 1 : "";
}

// Returns NULL, not the whole string, when there is no slash; callers must handle that case
// themselves.
const char* BaseName(const char* pszPath) {
  const char* slash = STRRCHR(pszPath, '/');
  return slash ? slash + 1 : nullptr;
}

boolean StartsWith(const char* s, const char* prefix) {
  return STRNCMP(s, prefix, STRLEN(prefix)) == 0 ? TRUE : FALSE;
}

}  // namespace

// Adds a record for one path if the build's format and a registered media handler both accept its
// extension. The record takes *pnIndex as its index, and both counters advance only on success, so
// rejected files leave no gap in the numbering.
int ZepMedia_AddMediaFile(ZepMediaObj* pMe, ZepMediaFile** ppList, int32_t* pnCount,
                          int32_t* pnIndex, const char* pszPath) {
  IZEPLOG* pLog = pMe->base.pILog;
  const char* ext = Extension(pszPath);
  // A path without an extension passes this test but is still refused below, because no handler is
  // looked up for it and cls stays 0.
  if (*ext && !ZepMediaModule_CheckExtension(ext)) {
    IZEPLOG_Printf(pLog, "Unsupported extension - %s", ext);
    return EUNSUPPORTED;
  }
  char szMime[kMimeChars];
  KivClsId cls = 0;
  if (*ext) {
    SNPRINTF(szMime, sizeof szMime, "audio/%s", ext);
    cls = ISHELL_GetMimeHandler(pMe->base.pIShell, KIVCLSID_MEDIA, szMime);
    // Audio is tried first, so an extension with handlers for both kinds is recorded as audio/...,
    // even in the video folder. szMime is left holding the type that matched, and that is the one
    // stored.
    if (!cls) {
      SNPRINTF(szMime, sizeof szMime, "video/%s", ext);
      cls = ISHELL_GetMimeHandler(pMe->base.pIShell, KIVCLSID_MEDIA, szMime);
    }
  }
  if (!cls) {
    IZEPLOG_Printf(pLog, "Unsupported MIME type for extension %s", ext);
    return EUNSUPPORTED;
  }
  int nPath = STRLEN(pszPath) + 1;
  int nMime = STRLEN(szMime) + 1;
  // The record and its two strings share one allocation, the path directly after the struct and
  // the MIME type after the path's terminator. One FREE releases all three, which FreeList relies
  // on; the strings must not be freed separately.
  auto* rec = static_cast<ZepMediaFile*>(MALLOC(sizeof(ZepMediaFile) + nPath + nMime));
  if (!rec) {
    // The folder's list is emptied; its count goes with it, and the running index goes back to
    // the records of the earlier folders, so no entry names a record that is gone.
    *pnIndex -= *pnCount;
    // With 3 audio files and 2 video files recorded, a failure on the next video file takes the
    // index from 5 back to 3. A later video file then gets 3 again, which is still nAudioCount +
    // 0.
    FreeList(ppList);
    *pnCount = 0;
    IZEPLOG_Log(pLog, "Failed to create memory to store media structure");
    return ENOMEMORY;
  }
  MEMSET(rec, 0, sizeof(ZepMediaFile) + nPath + nMime);
  rec->pszPath = reinterpret_cast<char*>(rec + 1);
  rec->pszMime = rec->pszPath + nPath;
  STRLCPY(rec->pszPath, pszPath, nPath);
  STRLCPY(rec->pszMime, szMime, nMime);
  // The WAV handler is replaced by the PCM one for names starting with pcm_ directly in the audio
  // or special folder. Other WAV files keep the handler that the lookup returned.
  if (cls == KIVCLSID_MEDIAWAV && (StartsWith(pszPath, "fs:/~/media/pcm_") ||
                                   StartsWith(pszPath, "fs:/~/media/special/pcm_"))) {
    cls = KIVCLSID_MEDIAPCM;
  }
  rec->clsHandler = cls;
  // New records go to the front, so the list runs from the last file found to the first. nIndex
  // keeps the order of discovery and must be used instead of the list position.
  rec->pNext = *ppList;
  *ppList = rec;
  ++*pnCount;
  rec->nIndex = static_cast<uint16_t>(*pnIndex);
  ++*pnIndex;
  return SUCCESS;
}

// Fills the lists of the enabled folders and returns TRUE if at least one file was recorded. The
// lists and their counts have to be empty on entry, since counts are added to while the running
// index starts at 0.
boolean ZepMedia_FindMediaFiles(ZepMediaObj* pMe) {
  IZEPLOG* pLog = pMe->base.pILog;
  IZEPLOG_Start(pLog, "MIMESupport", 1, "Verify existance of media files with supported MIME type");
  boolean found = FALSE;
  IFileMgr* pFm = nullptr;
  char* pattern = nullptr;
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_FILEMGR, &pFm) != SUCCESS || !pFm) {
    pFm = nullptr;
  } else if (!(pattern = static_cast<char*>(MALLOC(kPatternBytes)))) {
    IZEPLOG_Log(pLog, "Error allocating string");
  } else {
    KivWChar wide[kPatternChars / 2 + 1];
    MEMSET(wide, 0, sizeof wide);
    // If the resource string cannot be loaded the pattern stays empty, which has the same effect
    // as "*": the whole folder is enumerated.
    pattern[0] = 0;
    if (ISHELL_LoadResString(pMe->base.pIShell, kCommonRes, kPatternString, wide, sizeof wide) >
        0) {
      WSTRTOSTR(wide, pattern, kPatternChars);
    }
    if (STRCMP(pattern, "*") == 0 || STRCMP(pattern, "*.*") == 0) pattern[0] = 0;
    // A pattern without '*' is taken as a file name, so "a.mp3" is added directly as
    // fs:/~/media/a.mp3, and likewise in the other enabled folders, with no enumeration.
    boolean oneFile = pattern[0] && !STRCHR(pattern, '*');
    struct Folder {
      const char* path;
      ZepMediaFile** list;
      int32_t* count;
      boolean on;
    } folders[3] = {
        {"fs:/~/media", &pMe->pAudioFiles, &pMe->nAudioCount, TRUE},
        {"fs:/~/media/video", &pMe->pVideoFiles, &pMe->nVideoCount, pMe->bVideo},
        {"fs:/~/media/special", &pMe->pSpecialFiles, &pMe->nSpecialCount, pMe->bSpecial},
    };
    int32_t index = 0;
    // The order audio, video, special fixes the numbering: audio files start at 0, video files at
    // nAudioCount and special files after both. ZepMedia_CreateTestList computes its indexes from
    // this, so the folders must not be reordered.
    for (Folder& f : folders) {
      // Zeroing the count of a disabled folder lets later sums include it without testing its
      // switch.
      if (!f.on) {
        *f.count = 0;
        continue;
      }
      char path[kPatternBytes];
      SNPRINTF(path, sizeof path, "%s/%s", f.path, pattern);
      if (oneFile) {
        ZepMedia_AddMediaFile(pMe, f.list, f.count, &index, path);
      } else if (IFILEMGR_EnumInit(pFm, path, FALSE) == SUCCESS) {
        KivFileInfo fi;
        while (IFILEMGR_EnumNext(pFm, &fi)) {
          // The result is not needed: an unsupported file is logged and skipped, and the
          // enumeration goes on.
          ZepMedia_AddMediaFile(pMe, f.list, f.count, &index, fi.szName);
        }
      }
    }
    found = (pMe->nAudioCount || pMe->nVideoCount || pMe->nSpecialCount) ? TRUE : FALSE;
  }
  // Every path that finds no file says so, a file manager that cannot be made included.
  IZEPLOG_WriteBoolean(pLog, "MIME_SUPPORT", found);
  IZEPLOG_LogStatus(pLog, 6,
                    found ? "Supported test files found." : "No supported test files found.");
  FREEIF(pattern);
  if (pFm) IFILEMGR_Release(pFm);
  return found;
}

// Compares only the part after the last slash, so "media/special/x.wav" matches a record stored as
// "fs:/~/media/special/x.wav". If folders hold files of the same name, audio wins over video and
// video over special. Returns -1 if nothing matches or pszName has no slash.
int ZepMedia_FindFileIndex(ZepMediaObj* pMe, const char* pszName) {
  const char* want = BaseName(pszName);
  if (!want) return -1;
  ZepMediaFile* lists[3] = {pMe->pAudioFiles, pMe->bVideo ? pMe->pVideoFiles : nullptr,
                            pMe->bSpecial ? pMe->pSpecialFiles : nullptr};
  for (ZepMediaFile* l : lists) {
    for (ZepMediaFile* r = l; r; r = r->pNext) {
      const char* have = BaseName(r->pszPath);
      if (STRCMP(have ? have : r->pszPath, want) == 0) return r->nIndex;
    }
  }
  return -1;
}

void ZepMedia_SetTestEntry(int32_t nType, ZepTestEntry* pEntry, int nFileIndex, int nTestId,
                           const char* pszName, PFNZEPTEST pfn) {
  pEntry->pfnRun = pfn;
  pEntry->pfnResume = nullptr;
  pEntry->nType = nType;
  pEntry->nRepeat = 1;
  STRLCPY(pEntry->szName, pszName, sizeof pEntry->szName);
  pEntry->bNoResultMenu = 0;
  pEntry->bClearHeaders = 0;
  pEntry->bNoProgress = 0;
  // The file index fills the high 16 bits and the test id the low 16: file 2 with test 17 gives
  // 0x00020011. A file that was not found, index -1, becomes 0xFFFF in the high half.
  pEntry->dwModule = (static_cast<uint32_t>(static_cast<uint16_t>(nFileIndex)) << 16) |
                     static_cast<uint16_t>(nTestId);
}

// Returns NULL when no file was found or memory ran out. On success pMe->pTestList and the result
// are the same object, so it must be freed only once, together with its separately allocated
// entries.
ZepTestList* ZepMedia_CreateTestList(ZepMediaObj* pMe) {
  WriteTitle(pMe);
  if (!ZepMedia_FindMediaFiles(pMe)) return nullptr;
  int32_t files = pMe->nAudioCount + pMe->nVideoCount;
  // The count must match what the loops below write, since they fill pEntries without a bounds
  // check. For 3 audio and 2 video files with video on, that is 5 * 36 + 2 * 2 = 184, plus
  // ZEPMEDIA_SPECIAL_COUNT if special is on. Special files get no block of their own.
  int32_t count = files * ZEPMEDIA_BLOCK;
  if (pMe->bVideo) count += pMe->nVideoCount * 2;
  if (pMe->bSpecial) count += ZEPMEDIA_SPECIAL_COUNT;
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  auto* pEntries = static_cast<ZepTestEntry*>(MALLOC(count * sizeof(ZepTestEntry)));
  if (!pList || !pEntries) {
    FREEIF(pList);
    FREEIF(pEntries);
    return nullptr;
  }
  MEMSET(pList, 0, sizeof(ZepTestList));
  MEMSET(pEntries, 0, count * sizeof(ZepTestEntry));
  int32_t n = 0;
  for (int32_t i = 0; i < files; ++i) {
    for (const BlockRow& row : kBlock) {
      ZepMedia_SetTestEntry(row.nType, &pEntries[n++], i, row.nTestId, row.pszName, row.pfn);
    }
  }
  if (pMe->bVideo) {
    for (int32_t j = 0; j < pMe->nVideoCount; ++j) {
      int idx = pMe->nAudioCount + j;
      ZepMedia_SetTestEntry(3, &pEntries[n++], idx, 128, "PlayFrameCB", PlayFrameCB);
      ZepMedia_SetTestEntry(3, &pEntries[n++], idx, 129, "PlayFrameCBChange", PlayFrameCBChange);
    }
  }
  if (pMe->bSpecial) {
    int idx = 0;
    for (const SpecialRow& row : kSpecial) {
      if (!row.pszFile) {
        idx = 0;
      } else if (*row.pszFile) {
        // A missing file does not drop the row; the entry is kept with index -1, so the count
        // still holds.
        idx = ZepMedia_FindFileIndex(pMe, row.pszFile);
      }
      ZepMedia_SetTestEntry(row.nType, &pEntries[n++], idx, row.nTestId, row.pszName, row.pfn);
    }
  }
  // Table slots without a function, such as rows left out of a table shorter than its declared
  // size, become a harmless entry, so each entry has something to run.
  for (int32_t i = 0; i < count; ++i) {
    if (!pEntries[i].pfnRun) {
      ZepMedia_SetTestEntry(5, &pEntries[i], 0, 0, "No Op", NoOpCase);
      pEntries[i].dwModule = 0;
    }
  }
  pList->nCount = static_cast<uint16_t>(count);
  pList->pEntries = pEntries;
  pMe->pTestList = pList;
  return pList;
}

// The current case is reset and pFile cleared before the records go, so pFile cannot be left
// naming a freed one. The pointers released here are set to NULL, which makes a repeated call skip
// them.
void ZepMedia_FreeMediaFiles(ZepMediaObj* pMe) {
  CMediaZep_ResetCase(pMe);
  pMe->pFile = nullptr;
  FreeList(&pMe->pAudioFiles);
  FreeList(&pMe->pVideoFiles);
  FreeList(&pMe->pSpecialFiles);
  CMediaZep_ReleaseMedia(pMe);
  if (pMe->pFileObj) {
    IFILE_Release(pMe->pFileObj);
    pMe->pFileObj = nullptr;
  }
  if (pMe->pSource) {
    ISOURCE_Release(pMe->pSource);
    pMe->pSource = nullptr;
  }
}
