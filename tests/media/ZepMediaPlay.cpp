// Playback cases: play, stop and play again; data that cannot be played refused at creation or at
// play; no play without data; three media sharing the audio channel.
#include "ZepMedia.h"

namespace {

// Runs the playback cases, most of them entered several times: once to set up, then again for each
// media notification. An unset cbCase.pfnNotify marks the first entry, where the case hands its
// own function to InitTestCase, creates the media and starts play. Later entries check that
// lastNotify carries the play command and then branch on its status. Progress between entries is
// kept in dwFlags and the media pointers, since locals do not survive. PlayNullCase and Play_Idle
// reach their verdict in a single pass.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// The changing flag filled in by IMEDIA_GetState is dropped, so callers compare the plain state
// only.
int StateOf(IMedia* m) {
  boolean changing = FALSE;
  return IMEDIA_GetState(m, &changing);
}

// Clearing each pointer makes a second call harmless. The first media, pMedia, is left alone.
void ReleaseExtra(ZepMediaObj* pMe) {
  if (pMe->pMedia2) {
    IMEDIA_Release(pMe->pMedia2);
    pMe->pMedia2 = nullptr;
  }
  if (pMe->pMedia3) {
    IMEDIA_Release(pMe->pMedia3);
    pMe->pMedia3 = nullptr;
  }
}

void ChShareKey(ZepMediaObj* pMe, boolean b) {
  pMe->dwCapFlags |= CAP_RECORD;
  IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_CHANNEL_SHARE", b);
}

}  // namespace

void PlayRepeatCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    int id = CMediaZep_TestId(pMe);
    // Test 6 uses media kind 0 and test 13 kind 6. The choices below test only for 6, so any other
    // id has to be turned away here.
    if (id != 6 && id != 13) {
      CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
      return;
    }
    if (InitTestCase(pMe, id == 6 ? "PlayFile_Repeat" : "PlayBuf_Repeat", PlayRepeatCase, 0) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    if (CMediaZep_CreateMediaEx(pMe, id == 6 ? 0 : 6, 2, TRUE) != SUCCESS) {
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    int r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops & repeats in %d secs.", 1);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    // CF_REPEAT tells the two rounds apart. The first START arms the stop timer; the second stops
    // at once, because getting play to start again is all that round has to show.
    if (pMe->dwFlags & CF_REPEAT) {
      STRLCPY(pMe->szStatus, "Media repeat-play...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
      IMEDIA_Stop(pMe->pMedia);
    } else {
      CMediaZep_SetTimer(pMe, ZT_STOP);
    }
  } else if (n.nStatus == MM_STATUS_DONE || n.nStatus == MM_STATUS_ABORT) {
    // The full run is Play, START, DONE, Play again with CF_REPEAT set, START, Stop, DONE, end. An
    // ABORT closes a round just as DONE does.
    if (pMe->dwFlags & CF_REPEAT) {
      CMediaZep_EndCase(pMe, FALSE);
      return;
    }
    int r = IMEDIA_Play(pMe->pMedia);
    if (r == SUCCESS) {
      pMe->dwFlags |= CF_REPEAT;
      pMe->nTickSecs = 0;
    } else {
      CMediaZep_FailCode(pMe, "Repeat ERROR: Play failed [%d]", r);
    }
  }
}

void PlayNullCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  int id = CMediaZep_TestId(pMe);
  if (id != 7 && id != 14) {
    CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
    return;
  }
  if (InitTestCase(pMe, id == 7 ? "PlayFile_Null" : "PlayBuf_Null", PlayNullCase, 2) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  // The verdict is reversed: any creation error passes, and only a media that was really created
  // reaches the failure below.
  if (CMediaZep_CreateMediaEx(pMe, id == 7 ? 2 : 7, 2, TRUE) != SUCCESS) {
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  CMediaZep_Fail(pMe, "ERROR: Test failed - Received success.");
}

void PlayBadDataCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    int id = CMediaZep_TestId(pMe);
    const char* name = nullptr;
    int kind = 0;
    switch (id) {
      case 8:
        name = "PlayFile_Empty", kind = 3;
        break;
      case 9:
        name = "PlayFile_Dir", kind = 4;
        break;
      case 10:
        name = "PlayFile_NotExist", kind = 5;
        break;
      case 15:
        name = "PlayBuf_Empty", kind = 8;
        break;
      default:
        CMediaZep_FailCode(pMe, "Invalid TestID [%d]", id);
        return;
    }
    if (InitTestCase(pMe, name, PlayBadDataCase, 2) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, kind, 2, TRUE);
    // Test 8 is decided by creation alone and never reaches Play. Tests 9, 10 and 15 may also be
    // refused later, by Play or by a notification.
    if (id == 8) {
      if (r != SUCCESS) {
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        CMediaZep_Fail(pMe, "ERROR: Test failed - Received success.");
      }
      return;
    }
    if (r != SUCCESS) {
      // A folder or a missing file refused when the data is set comes back as 0x4001 (the
      // harness's own code with the register flag): that refusal is as good as 21 or 257.
      if (r == EPRIVLEVEL || r == EFILENOEXISTS || r == ZEPMEDIA_ENOTPREPARED) {
        CMediaZep_EndCase(pMe, FALSE);
        return;
      }
      if (id == 15)
        IZEPLOG_Printf(pMe->base.pILog, "INFO: CMediaZep_CreateMediaEx returned [%d]", r);
      CMediaZep_FailCode(pMe, "ERROR: Create media failed [%d]", r);
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      IZEPLOG_Printf(pMe->base.pILog, "INFO: Play returned [%d]", r);
      // A Play that fails at once is fed back as a play notification with ABORT, so it ends in the
      // same branch as an abort reported later.
      CMediaZep_Reenter(pMe, MM_CMD_PLAY, 0, MM_STATUS_ABORT);
    }
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  // Data that cannot be played may also finish at once, which passes only if the media is back in
  // Ready. An ABORT passes without a state check, and other statuses are ignored.
  if (n.nStatus == MM_STATUS_DONE) {
    if (CMediaZep_CheckState(pMe, MM_STATE_READY)) {
      CMediaZep_EndCase(pMe, TRUE);
    } else {
      CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
    }
  } else if (n.nStatus == MM_STATUS_ABORT) {
    CMediaZep_EndCase(pMe, TRUE);
  }
}

// No callback is registered, because Play's return value alone decides: any error passes.
void Play_Idle(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (InitTestCase(pMe, "Play_Idle", nullptr, 2) != 0) {
    CMediaZep_Fail(pMe, "InitTestCase Failed");
    return;
  }
  if (CMediaZep_CreateMediaEx(pMe, 0, 1, FALSE) != SUCCESS) {
    CMediaZep_Fail(pMe, "ERROR:Create media failed.");
    return;
  }
  if (IMEDIA_Play(pMe->pMedia) != SUCCESS) {
    CMediaZep_EndCase(pMe, FALSE);
    return;
  }
  CMediaZep_Fail(pMe, "ERROR: Play() ok in Idle state.");
}

void PlayChShare(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  if (IsStart(pMe)) {
    if (InitTestCase(pMe, "PlayChShare", PlayChShare, 1) != 0) {
      CMediaZep_Fail(pMe, "InitTestCase Failed");
      return;
    }
    // The old media goes first, since the creation below stores a new one in pMedia.
    CMediaZep_ReleaseMedia(pMe);
    int r = CMediaZep_CreateChShareMedia(pMe, &pMe->pMedia);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) ChShareKey(pMe, FALSE);
      CMediaZep_Fail(pMe, "PlayChShare");
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      ChShareKey(pMe, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Playing: %d media...",
             static_cast<int>(pMe->nChShareCount));
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  if (n.nStatus == MM_STATUS_START) {
    // Each START brings in the next media, so this is true only once all three exist; then the
    // stop timer is armed.
    if (pMe->pMedia2 && pMe->pMedia3) {
      pMe->dwFlags |= CF_START;
      CMediaZep_SetTimer(pMe, ZT_STOP);
      DBGPRINTF("ZEPMEDIA");
      DBGPRINTF("====Media created %d", static_cast<int>(pMe->nChShareCount));
      return;
    }
    // On the first START pMedia2 is null and gets filled; on the second it is set, so pMedia3 is
    // filled.
    IMedia** slot = pMe->pMedia2 ? &pMe->pMedia3 : &pMe->pMedia2;
    int r = CMediaZep_CreateChShareMedia(pMe, slot);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) ChShareKey(pMe, FALSE);
      ReleaseExtra(pMe);
      CMediaZep_Fail(pMe, "PlayChShare");
      return;
    }
    r = IMEDIA_Play(*slot);
    if (r != SUCCESS) {
      ChShareKey(pMe, FALSE);
      ReleaseExtra(pMe);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Playing: %d media...",
             static_cast<int>(pMe->nChShareCount));
    CMediaZep_ShowTicks(pMe);
  } else if (n.nStatus == MM_STATUS_DONE || n.nStatus == MM_STATUS_ABORT) {
    // The end is a chain as well: each DONE or ABORT stops one media that still plays and returns,
    // and the notification from that stop leads to the next. The verdict is reached once neither
    // extra media is playing.
    if (pMe->pMedia2 && StateOf(pMe->pMedia2) == MM_STATE_PLAY) {
      IMEDIA_Stop(pMe->pMedia2);
      return;
    }
    if (pMe->pMedia3 && StateOf(pMe->pMedia3) == MM_STATE_PLAY) {
      IMEDIA_Stop(pMe->pMedia3);
      return;
    }
    // A run that ended before the third media was created fails here on the null pointer.
    boolean allReady =
        pMe->pMedia && pMe->pMedia2 && pMe->pMedia3 && StateOf(pMe->pMedia) == MM_STATE_READY &&
        StateOf(pMe->pMedia2) == MM_STATE_READY && StateOf(pMe->pMedia3) == MM_STATE_READY;
    pMe->dwCapFlags |= CAP_RECORD;
    // This has to follow the allReady test, which reads the two pointers cleared here.
    ReleaseExtra(pMe);
    if (allReady) {
      IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_CHANNEL_SHARE", TRUE);
      CMediaZep_EndCase(pMe, FALSE);
      return;
    }
    IZEPLOG_WriteBoolean(pMe->base.pILog, "MEDIA_CHANNEL_SHARE", FALSE);
    CMediaZep_Fail(pMe, "ChShare test failed.");
  }
}
