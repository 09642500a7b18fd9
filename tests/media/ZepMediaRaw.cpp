// Raw-stream cases: AudioSync reports against the samples six seconds must have played, and pause
// and resume on a raw AAC or MP3 stream.
#include "ZepMedia.h"

namespace {

// Runs raw-stream cases through the same function for set-up and for later notifications, told
// apart by cbCase.pfnNotify. The AudioSync case asks for sync reports before Play, keeps the
// latest sample count and compares it with the expected total when play ends. The codec case is a
// chain in which START, PAUSE and RESUME each set a flag and arm the timer for the next step; DONE
// or ABORT then judges the collected flags. Capability keys are written before the call that ends
// or fails the case.
boolean IsStart(ZepMediaObj* pMe) { return pMe->cbCase.pfnNotify == nullptr; }

// The key named by pszKey2 receives b2, while DEVICE_MEDIA_PLAY receives bPlay, so a stream that
// plays but fails the special check is logged as TRUE and FALSE. The callers set bMissing only
// when the set-up or the media was not available.
void Keys(ZepMediaObj* pMe, const char* pszKey2, boolean bPlay, boolean b2, boolean bMissing) {
  CMediaZep_SetCapsRecord(pMe, bMissing);
  IZEPLOG_WriteBoolean(pMe->base.pILog, "DEVICE_MEDIA_PLAY", bPlay);
  IZEPLOG_WriteBoolean(pMe->base.pILog, pszKey2, b2);
}

constexpr const char* kSync = "DEVICE_AUDIOSYNC";
constexpr const char* kPause = "DEVICE_PAUSE_RESUME";

}  // namespace

void PlayStreamRawAudioSyncCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  IZEPLOG* pLog = pMe->base.pILog;
  int id = CMediaZep_TestId(pMe);
  if (IsStart(pMe)) {
    if (id == 210) {
      // On a retry the mark of the earlier run is removed; otherwise the check after InitTestCase
      // would end the case without playing anything.
      if (IZEPEXT_IsRetry(&pMe->base) && (pMe->dwFlags & CF_AUDIOSYNC_RAN)) {
        pMe->dwFlags &= ~CF_AUDIOSYNC_RAN;
      }
      if (InitTestCase(pMe, "PlayStreamRawAudioSync", PlayStreamRawAudioSyncCase, 1) != 0) {
        CMediaZep_Fail(pMe,
                       "InitTestCase Failed: media/special/pcm_16k16b_s_s.wav and "
                       "media/special/pcm_16k16b_u_s.raw are missing");
        return;
      }
      // Only a PCM file is played, and only once; other files and later runs end here. Test 218
      // below has the handler check but no such mark, so it plays each time.
      if (pMe->pFile->clsHandler != KIVCLSID_MEDIAPCM || (pMe->dwFlags & CF_AUDIOSYNC_RAN)) {
        CMediaZep_EndCase(pMe, TRUE);
        return;
      }
      pMe->dwFlags |= CF_AUDIOSYNC_RAN;
    } else if (id == 218) {
      if (InitTestCase(pMe, "PlayStreamRawMP3AudioSync", PlayStreamRawAudioSyncCase, 1) != 0) {
        CMediaZep_Fail(pMe,
                       "InitTestCase Failed: fs:/~/media/special/44khz128kbps.mp3 and "
                       "fs:/~/media/special/44khz128kbps_mp3.raw are missing");
        return;
      }
      if (pMe->pFile->clsHandler != KIVCLSID_MEDIAMP3) {
        CMediaZep_EndCase(pMe, TRUE);
        return;
      }
    } else {
      CMediaZep_EndCase(pMe, FALSE);
      return;
    }
    // Only the records of this run count.
    pMe->nSyncCount = 0;
    pMe->qwSyncSamples = 0;
    int r = CMediaZep_CreateMediaEx(pMe, 10, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) Keys(pMe, kSync, FALSE, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    // The request comes before Play so that reports can arrive during the whole run. If it is
    // refused, nothing is played and both keys are written as FALSE.
    r = IMEDIA_SetMediaParm(pMe->pMedia, MM_PARM_AUDIOSYNC, 1, 250);
    if (r != SUCCESS) {
      Keys(pMe, kSync, FALSE, FALSE, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: IMEDIA_SetMediaParm(MM_PARM_AUDIOSYNC) failed [%d]", r);
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      Keys(pMe, kSync, FALSE, FALSE, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media stops in %d secs.", 6);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START:
      pMe->dwFlags |= CF_START;
      CMediaZep_SetTimer(pMe, ZT_STOP6A);
      IZEPLOG_PrintfEx(pLog, 2, "==Start. Time: %d", static_cast<int>(GETTIMEMS()));
      return;
    case MM_STATUS_AUDIOSYNC: {
      const auto* rec = static_cast<const KivMediaAudioSync*>(n.pCmdData);
      if (!rec) {
        Keys(pMe, kSync, TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, "ERROR: NULL KivMediaAudioSync.");
        return;
      }
      ++pMe->nSyncCount;
      // The count is copied because the verdict falls in a later entry. It replaces the previous
      // value rather than adding to it, so each report is taken as a running total.
      pMe->qwSyncSamples = rec->qwSamples;
      IZEPLOG_PrintfEx(pLog, 2, "AudioSyncCB. Time: %d, Count: %d", static_cast<int>(GETTIMEMS()),
                       static_cast<int>(pMe->nSyncCount));
      IZEPLOG_PrintfEx(pLog, 2, "AudioSync Info. Timestamp: %d, samples: %llu",
                       static_cast<int>(rec->dwTimeStamp),
                       static_cast<unsigned long long>(rec->qwSamples));
      return;
    }
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT: {
      IZEPLOG_PrintfEx(pLog, 2, "==Stop. Time: %d", static_cast<int>(GETTIMEMS()));
      // A run without START, or one marked CF_FAILED, has no meaningful sample count, so it is
      // rejected before the comparison.
      if (!(pMe->dwFlags & CF_START) || (pMe->dwFlags & CF_FAILED)) {
        Keys(pMe, kSync, FALSE, FALSE, FALSE);
        CMediaZep_Fail(pMe, (pMe->dwFlags & CF_FAILED) ? "ERROR: Stop() returned error."
                                                       : "ERROR: No START cb.");
        return;
      }
      if (!CMediaZep_CheckState(pMe, MM_STATE_READY)) {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
        return;
      }
      // Six seconds give 16000 * 6 = 96000 samples for test 210 and 44000 * 6 = 264000 for test
      // 218.
      uint64_t expected = static_cast<uint64_t>(id == 218 ? 44000 : 16000) * 6u;
      uint64_t s = pMe->qwSyncSamples;
      // The bounds are nine tenths and ten ninths of the expected count, both inclusive. For 96000
      // this accepts 86400 to 106666, for 264000 it accepts 237600 to 293333. Multiplying before
      // dividing keeps the integer fractions exact enough, and a run without any report has 0
      // samples and fails.
      if (expected * 9u / 10u <= s && s <= expected * 10u / 9u) {
        Keys(pMe, kSync, TRUE, TRUE, FALSE);
        CMediaZep_EndCase(pMe, FALSE);
        return;
      }
      SNPRINTF(pMe->szText, sizeof pMe->szText, "ERROR: Expected [%llu]. Got [%llu]",
               static_cast<unsigned long long>(expected), static_cast<unsigned long long>(s));
      Keys(pMe, kSync, TRUE, FALSE, FALSE);
      CMediaZep_Fail(pMe, pMe->szText);
      return;
    }
    default:
      return;
  }
}

void PlayStreamRawCodecCase(ZepExtObject* p) {
  ZepMediaObj* pMe = MediaMe(p);
  int id = CMediaZep_TestId(pMe);
  if (IsStart(pMe)) {
    if (id == 214) {
      // The run mark works as in the AudioSync case but sits in dwCapFlags, so the two cases do
      // not disturb each other's mark.
      if (IZEPEXT_IsRetry(&pMe->base) && (pMe->dwCapFlags & CAP_CODEC_RAN)) {
        pMe->dwCapFlags &= ~CAP_CODEC_RAN;
      }
      if (InitTestCase(pMe, "PlayStreamRawAAC", PlayStreamRawCodecCase, 0) != 0) {
        Keys(pMe, kPause, FALSE, FALSE, TRUE);
        CMediaZep_Fail(pMe,
                       "InitTestCase Failed: fs:/~/media/special/48kbps_st_32kHz_aac_adts.aac "
                       "and fs:/~/media/special/48kbps_st_32kHz_aac.raw are missing or "
                       "unsupported");
        return;
      }
      // The AAC stream is played once, for a file of the AAC class only. The MP3 test below keeps
      // no mark.
      if (pMe->pFile->clsHandler != KIVCLSID_MEDIAAAC || (pMe->dwCapFlags & CAP_CODEC_RAN)) {
        CMediaZep_EndCase(pMe, TRUE);
        return;
      }
      pMe->dwCapFlags |= CAP_CODEC_RAN;
    } else if (id == 217) {
      if (InitTestCase(pMe, "PlayStreamRawMP3", PlayStreamRawCodecCase, 0) != 0) {
        Keys(pMe, kPause, FALSE, FALSE, TRUE);
        CMediaZep_Fail(pMe,
                       "InitTestCase Failed: fs:/~/media/special/44khz128kbps.mp3 and "
                       "fs:/~/media/special/44khz128kbps_mp3.raw are missing or unsupported");
        return;
      }
      if (pMe->pFile->clsHandler != KIVCLSID_MEDIAMP3) {
        CMediaZep_EndCase(pMe, TRUE);
        return;
      }
    } else {
      CMediaZep_EndCase(pMe, FALSE);
      return;
    }
    int r = CMediaZep_CreateMediaEx(pMe, 10, 2, TRUE);
    if (r != SUCCESS) {
      if (r == ZEPMEDIA_ENOTPREPARED) Keys(pMe, kPause, FALSE, FALSE, TRUE);
      CMediaZep_Fail(pMe, "ERROR:Create media failed.");
      return;
    }
    r = IMEDIA_Play(pMe->pMedia);
    if (r != SUCCESS) {
      Keys(pMe, kPause, FALSE, FALSE, FALSE);
      CMediaZep_FailCode(pMe, "ERROR: Play failed [%d]", r);
      return;
    }
    SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media pauses in %d secs", 1);
    CMediaZep_ShowTicks(pMe);
    return;
  }
  const KivMediaNotify& n = pMe->lastNotify;
  if (n.nCmd != MM_CMD_PLAY) {
    CMediaZep_FailCode(pMe, "Invalid cb cmd [%d]", n.nCmd);
    return;
  }
  switch (n.nStatus) {
    case MM_STATUS_START:
      pMe->dwFlags |= CF_START;
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      return;
    case MM_STATUS_PAUSE: {
      // The state must agree with the notification before CF_PAUSED is set, because the final
      // verdict relies on that flag.
      if (!CMediaZep_CheckState(pMe, MM_STATE_PLAY_PAUSE)) {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play_Pause");
        return;
      }
      pMe->dwFlags |= CF_PAUSED;
      SNPRINTF(pMe->szStatus, sizeof pMe->szStatus, "Media resumes in %d secs", 1);
      CMediaZep_ShowTicks(pMe);
      // The same timer serves both halves: armed at START it leads to the pause, armed here it
      // leads to the resume.
      CMediaZep_SetTimer(pMe, ZT_PAUSERESUME);
      // A deliberate second pause: the only right answer is EBADSTATE, and even SUCCESS fails the
      // case.
      int r = IMEDIA_Pause(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Pause() in Pause state test.");
      } else {
        Keys(pMe, kPause, TRUE, FALSE, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Pause() in Pause state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_RESUME: {
      if (!CMediaZep_CheckState(pMe, MM_STATE_PLAY)) {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Play after resume");
        return;
      }
      pMe->dwFlags |= CF_RESUMED;
      STRLCPY(pMe->szStatus, "Media resumed...", sizeof pMe->szStatus);
      CMediaZep_ShowTicks(pMe);
      CMediaZep_SetTimer(pMe, ZT_STOP);
      // The counterpart of the second pause: resuming media that already plays must give
      // EBADSTATE. The stop timer is already armed by then, so the run goes on to its end.
      int r = IMEDIA_Resume(pMe->pMedia);
      if (r == EBADSTATE) {
        IZEPLOG_Log(pMe->base.pILog, "SUCCESS: Resume() in Play state test.");
      } else {
        Keys(pMe, kPause, TRUE, FALSE, FALSE);
        CMediaZep_FailCode(pMe, "ERROR: Resume() in Play state test [%d]", r);
      }
      return;
    }
    case MM_STATUS_DONE:
    case MM_STATUS_ABORT: {
      // The order of these checks picks the most telling message. Unsupported pause or resume is
      // tested before the missing callbacks, since it could itself be the reason why a flag was
      // never set.
      uint32_t unsup = pMe->pFile->dwUnsupported;
      uint32_t f = pMe->dwFlags;
      if (!(f & CF_START) || (f & CF_FAILED)) {
        Keys(pMe, kPause, TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, (f & CF_FAILED) ? "ERROR: Pause/Resume/Stop() returned error."
                                            : "ERROR: No START cb.");
      } else if (unsup & (ZEPMEDIA_UNSUP_PAUSE | ZEPMEDIA_UNSUP_RESUME)) {
        Keys(pMe, kPause, TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, (unsup & ZEPMEDIA_UNSUP_PAUSE) ? "ERROR: Pause() API unsupported"
                                                           : "ERROR: Resume() API unsupported");
      } else if (!(f & CF_PAUSED) || !(f & CF_RESUMED)) {
        // With START and PAUSED but no RESUMED, the message names resume. If both are absent it
        // names pause, the earlier step.
        Keys(pMe, kPause, TRUE, FALSE, FALSE);
        CMediaZep_Fail(pMe, (f & CF_PAUSED) ? "ERROR: Resume cb not received."
                                            : "ERROR: Pause cb not received.");
      } else if (CMediaZep_CheckState(pMe, MM_STATE_READY)) {
        // Both keys become TRUE only here, after the whole chain was seen and the media is back in
        // Ready.
        Keys(pMe, kPause, TRUE, TRUE, FALSE);
        CMediaZep_EndCase(pMe, FALSE);
      } else {
        CMediaZep_Fail(pMe, "ERROR: State is NOT Ready");
      }
      return;
    }
    default:
      return;
  }
}
