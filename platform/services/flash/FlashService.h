// The Flash player integration of the platform: the player (IFlashPlayer) with its settings, the
// Flash widget, the frame model and the configuration-file reader (IIniFile). The root container
// the tests place the widget in and the text widget are the platform's shared widget classes
// (platform/services/widgets): the player's scripts and call log follow them (Insert, Remove,
// GetPos, TextKey, RootEvent). It also declares the player's own modules to module
// information.
//
// Movies are scripts keyed by URL over placeholder files: a movie loads when its file exists in
// the sandbox (a relative URL names the caller's module folder) and its script says it loads;
// the outcome comes as event bits after its delay (0x1 after 100 ms by default; 0x2 for a missing
// file or a failing script). HTTP never reaches a network: a URL whose host no scenario serves is
// accepted and answered 0x6 (load failed, exit). Playing, the movie draws its first frame 100 ms
// after Play (frame-model event 0x1200, queued; into the direct display given to SetFramebuffer:
// GetInfo, Lock, the pixels of the render rectangle, Unlock, Update); each accepted key or
// pointer event draws again;
// an input movie redraws every 1500 ms while it plays; an exit key or an exit time raises 0x4.
//
// Rules of the player: NULL out, URL or rectangle give 14; LoadBuffer gives 20; Pause after Stop
// and Resume while playing give 13; the other controls 0. Settings: `timerInterval` accepted when
// C's atoi of the text lies in 1..100000; `textControllerCls` when given and its atoi names a
// class that can be created; `fcaplayermemsize` accepted.
//
// Shared objects: a shared-object movie (media/shareo.swf) keeps one stored object in the
// player's own folder of the sandbox, one file per module and URL, so it outlives an unload and
// a new load within a run as on a device. On its load outcome it reads the object and shows it;
// a click on its start button (25, 115) starts typing, digit keys type, a click on its finish
// button (16, 70) stores what was typed and shows it, a click on its delete button (110, 75)
// removes the object (each button takes clicks within 10 pixels). What a movie shows is its
// picture: the URL, and for a shared-object movie ` shows "TEXT"`, ` shows nothing stored` or
// ` typing "TEXT"`; each drawn frame keeps the picture it drew, which the unit-test framework
// compares with its reference images.
//
// The screen's pixel record reports colour scheme 16 unless a scenario scripts another
// (`screen_scheme`), as the screen of a port with another pixel format would.
//
// Faults (op names; "OP:null" scripts only the calls with a NULL URL, out or rectangle;
// "LoadURL:URL" only the loads of that URL; "GetEvent:URL", "Play:URL", "Stop:URL", "Pause:URL",
// "Resume:URL" only the calls of a player that holds that URL): LoadURL, LoadBuffer, GetEvent,
// OnEvent, Play, Stop, Pause, Resume, Unload, SetFramebuffer, HandleEvent (sub-key: the event,
// "0x0100"), Set (sub-key: the settings key), AddListener, SetFlashPlayer, Insert, Remove, GetPos
// (result: the call answers it and does nothing else); Event (the player's event bits: drop, delay,
// in_call: raised inside the call that caused it, result 2: delivered twice); ModelEvent (drop,
// delay, result 2: twice); Render (result N: the frame locks the direct display N times before
// unlocking); ObjectRead (drop: the movie finds no stored object, the object is lost; result N: it
// reads back only its first N characters, a corrupted copy), ObjectStore (drop: the object is never
// written); both also as "OP:URL".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk::flash {

struct Movie {
  bool loads = true;           // the load outcome: 0x1, else failBits
  uint32_t failBits = 0x2;     // bits of a failed load
  uint64_t loadDelayMs = 100;  // from LoadURL to the outcome
  bool input = false;          // redraws every 1500 ms while playing
  uint16_t exitKey = 0;        // a key that makes the movie ask to exit
  int64_t exitAfterMs = -1;    // play time after which it asks to exit (-1: never)
  uint32_t exitBits = 0x4;     // the bits of its exit request
  // The movie keeps a locally stored shared object (see "Shared objects" above).
  bool sharedObject = false;
};

// The player's own modules, as module information lists them.
inline constexpr const char* kPlayerModules[] = {"flashcore",   "flashsound",  "flashvideo1",
                                                 "flashvideo2", "flashwidget", "flashasext"};
inline constexpr const char* kPlayerModuleVersion = "3.1.5";

struct FlashState {
  std::map<std::string, Movie> movies;  // by URL; a URL not listed takes the default script
  Movie defaultMovie;
  uint64_t firstDrawMs = 100;
  uint64_t inputRedrawMs = 1500;
};

FlashState* StateOf(Host& host);
// The player's calls, one a line (for tests).
std::string CallsText(Host& host);
// What the screen area (x, y, dx, dy) shows of a movie: the picture of the last frame drawn by
// the player of the Flash widget whose place in a root container holds the area (the widget
// placed last when several do); nullopt when no such widget has drawn.
std::optional<std::string> PictureIn(Host& host, int x, int y, int dx, int dy);
// The sandbox file in which the player keeps the shared object of a module's movie.
std::filesystem::path SharedObjectPath(Host& host, const std::string& module,
                                       const std::string& url);

}  // namespace pelk::flash

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_FLASH_OPS(X)      \
  X(LoadURL, result)           \
  X(LoadBuffer, result)        \
  X(GetEvent, result)          \
  X(OnEvent, result)           \
  X(Play, result)              \
  X(Stop, result)              \
  X(Pause, result)             \
  X(Resume, result)            \
  X(Unload, result)            \
  X(SetFramebuffer, result)    \
  X(HandleEvent, result)       \
  X(Set, result)               \
  X(AddListener, result)       \
  X(SetFlashPlayer, result)    \
  X(Insert, result)            \
  X(Remove, result)            \
  X(GetPos, result)            \
  X(Event, timing)             \
  X(ModelEvent, timing)        \
  X(IniOpen, result)           \
  X(Render, result)            \
  X(NewFont, result)           \
  X(TextKey, result)           \
  X(RootEvent, none)           \
  X(ObjectRead, result | drop) \
  X(ObjectStore, drop)         \
  X(ObjectDelete, none)
// clang-format on
PELK_KIT_OPS(FlashOp, PELK_FLASH_OPS)

ServiceRegistration FlashRegistration();
}  // namespace pelk
