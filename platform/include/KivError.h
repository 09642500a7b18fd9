/* Platform result codes. */
#ifndef KIV_ERROR_H
#define KIV_ERROR_H

#define SUCCESS 0
#define EFAILED 1
#define ENOMEMORY 2
#define ECLASSNOTSUPPORT 3
#define EVERSIONNOTSUPPORT 4
#define EALREADYLOADED 5
#define EUNABLETOLOAD 6
#define EITEMBUSY 11
#define EBADCLASS 12
#define EBADSTATE 13
#define EBADPARM 14
#define ENOTALLOWED 15
#define ENOTYPE 19
#define EUNSUPPORTED 20
#define EPRIVLEVEL 21
#define ENOSUCH 22
/* A caller's buffer cannot hold the answer; its needed size is given. */
#define EBUFFERTOOSMALL 28
#define ENOMORE 47

/* File errors. */
#define EFILEEXISTS 256
#define EFILENOEXISTS 257
#define EDIRNOTEMPTY 258
#define EBADFILENAME 259
#define EBADSEEKPOS 260
#define EFILEEOF 261
#define EFSFULL 262
#define EFILEOPEN 263
#define EBADFILE 264
#define EDIRNOEXISTS 265
#define EINVALIDOPERATION 266
#define ENOMEDIA 267

/* Returns of some asynchronous services. */
#define KIV_PENDING (-1)
#define KIV_WOULDBLOCK (-2)

#endif
